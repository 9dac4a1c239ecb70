// Entry: the application with its router, the whole UI library and every icon.
import { createApp } from 'vue';
import ElementPlus from 'element-plus';
import * as ElementPlusIconsVue from '@element-plus/icons-vue';
import 'element-plus/dist/index.css';
import '@fortawesome/fontawesome-free/css/all.css';
import '@fontsource/nunito/latin-400.css';
import '@fontsource/nunito/latin-600.css';
import '@fontsource/nunito/latin-700.css';
import '../assets/global.css';
import App from './App.vue';
import AuthService from '../core/auth';
import { CURRENT_ENV } from '../core/config';
import { createAppRouter } from './router';
import { installDevTools } from './devTools';

const app = createApp(App);
const router = createAppRouter();
// A forced logout brings the user to /login by in-page navigation.
AuthService.setNavigator((path) => router.push(path));

app.use(router);
app.use(ElementPlus);
for (const [name, component] of Object.entries(ElementPlusIconsVue)) {
  app.component(name, component);
}
if (CURRENT_ENV === 'development') installDevTools(router);
app.mount('#app');
