// The part of the UI library the first screen does without, in a chunk of its own.
import type { App } from 'vue';
import ElementPlus from 'element-plus';
// The set's own all-in-one module: the icons the entry imports by name stay a few, instead of
// drawing the whole set (one module) into the entry script.
import { icons } from '@element-plus/icons-vue/global';
import 'element-plus/dist/index.css';
import { uiLocale } from './installUi';

export function installFullUi(app: App): void {
  app.use(ElementPlus, { locale: uiLocale });
  for (const [name, component] of Object.entries(icons)) {
    // The menu's icons came with the first screen.
    if (!app.component(name)) app.component(name, component);
  }
}
