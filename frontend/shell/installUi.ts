// The whole UI library, and every icon of its set registered globally under its own name
// (views refer to icons by name).
import type { App } from 'vue';
import ElementPlus from 'element-plus';
import en from 'element-plus/es/locale/lang/en.mjs';
import * as ElementPlusIconsVue from '@element-plus/icons-vue';

/**
 * The library's own texts as they are by default, except the names it gives screen readers
 * (a dialog's close mark, the breadcrumb), which are spoken in the user's language.
 */
export const uiLocale = {
  ...en,
  el: {
    ...en.el,
    breadcrumb: { ...en.el.breadcrumb, label: '当前位置' },
    dialog: { ...en.el.dialog, close: '关闭对话框' },
    drawer: { ...en.el.drawer, close: '关闭对话框' },
    messagebox: { ...en.el.messagebox, close: '关闭对话框' },
  },
};

export function installUi(app: App): void {
  app.use(ElementPlus, { locale: uiLocale });
  for (const [name, component] of Object.entries(ElementPlusIconsVue)) {
    app.component(name, component);
  }
}
