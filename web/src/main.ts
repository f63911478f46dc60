import { createApp } from 'vue'
import { createPinia } from 'pinia'
import 'remixicon/fonts/remixicon.css'
import './style.css'
import App from './App.vue'
import { router } from './router'
import { installCardHeadings } from './shared/cardHeadings'
import { installInputGuards } from './shared/inputGuards'

installInputGuards()
installCardHeadings()

const app = createApp(App)
app.use(createPinia())
app.use(router)
app.mount('#app')
