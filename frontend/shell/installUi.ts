// The whole UI library with default options, and every icon of its set registered
// globally under its own name (views refer to icons by name).
import type { App } from 'vue';
import ElementPlus from 'element-plus';
import * as ElementPlusIconsVue from '@element-plus/icons-vue';

export function installUi(app: App): void {
  app.use(ElementPlus);
  for (const [name, component] of Object.entries(ElementPlusIconsVue)) {
    app.component(name, component);
  }
}
