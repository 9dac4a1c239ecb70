// Entry: the application with its router, the whole UI library and every icon.
import { createApp } from 'vue';
import 'element-plus/dist/index.css';
import '@fortawesome/fontawesome-free/css/all.css';
import '@fontsource/nunito/latin-400.css';
import '@fontsource/nunito/latin-600.css';
import '@fontsource/nunito/latin-700.css';
import '@/assets/global.css';
import App from './App.vue';
import AuthService from '@/core/auth';
import { installLiveRegions } from '@/core/announce';
import { useContrastLook } from '@/core/contrast';
import { CURRENT_ENV } from '@/core/config';
import { installDevTools } from './devTools';
import { installUi } from './installUi';
import { createAppRouter } from './router';

const app = createApp(App);
const router = createAppRouter();
// A forced logout brings the user to /login by in-page navigation.
AuthService.setNavigator((path) => router.push(path));

app.use(router);
installUi(app);
if (CURRENT_ENV === 'development') installDevTools(router);
useContrastLook();
installLiveRegions();
app.mount('#app');
