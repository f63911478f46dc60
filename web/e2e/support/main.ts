// The front end as the shell starts it once the disclaimer has been accepted: the app, its
// stores and router, and the session restored from the back end.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import 'remixicon/fonts/remixicon.css'
import '../../src/style.css'
import App from '../../src/App.vue'
import { router } from '../../src/router'
import { useAuthStore } from '../../src/stores/auth'

const app = createApp(App)
const pinia = createPinia()
app.use(pinia)
app.use(router)
await useAuthStore(pinia).restoreSession()
app.mount('#app')
