import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router'

declare module 'vue-router' {
  interface RouteMeta {
    /** The top bar's heading. */
    title?: string
  }
}

// No catch-all: an unknown path leaves the page area empty and the heading "Tessaloom".
export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'dashboard', component: () => import('../views/DashboardView.vue'), meta: { title: '概览' } },
  {
    path: '/archives',
    name: 'archives',
    component: () => import('../views/ArchivesView.vue'),
    meta: { title: '归档内容' },
  },
  {
    path: '/contacts',
    name: 'contacts',
    component: () => import('../views/ContactsView.vue'),
    meta: { title: '联系人' },
  },
  { path: '/media', name: 'media', component: () => import('../views/MediaView.vue'), meta: { title: '媒体' } },
  { path: '/tasks', name: 'tasks', component: () => import('../views/TasksView.vue'), meta: { title: '归档任务' } },
  {
    path: '/recycle-bin',
    name: 'recycle-bin',
    component: () => import('../views/RecycleBinView.vue'),
    meta: { title: '相册回收站' },
  },
  {
    path: '/settings',
    name: 'settings',
    component: () => import('../views/SettingsView.vue'),
    meta: { title: '设置' },
  },
]

export const router = createRouter({
  history: createWebHashHistory(),
  routes,
})
