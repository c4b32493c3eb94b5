// Session case of the view settings kept in storage: the theme, the zoom and the text scale across a reload.

import { expectEqual, signInWith, workspaceUser } from '../harness.mjs';
import { fresh } from './steps.mjs';

export const viewCases = [
  {
    name: 'the theme, zoom and text scale apply from storage and persist across a reload',
    async run(scope) {
      const page = await fresh(scope);
      const view = () =>
        page.evaluate(() => ({
          theme: document.documentElement.getAttribute('data-theme'),
          scheme: document.documentElement.style.colorScheme,
          zoom: document.body.style.zoom,
          textScale: document.documentElement.style.getPropertyValue('--kelmo-text-scale'),
          stored: [localStorage.kelmo_beta_web_theme, localStorage.kelmo_view_zoom, localStorage.kelmo_view_text_scale],
        }));
      expectEqual(await view(), { theme: 'light', scheme: 'light', zoom: '1', textScale: '1.00', stored: ['light', '1.00', '1.00'] }, 'first start');

      await signInWith(page);
      await workspaceUser(page);
      await page.getByRole('button', { name: 'Dark mode' }).click();
      await page.getByRole('button', { name: 'Light mode' }).waitFor();
      await page.evaluate(() => {
        localStorage.kelmo_view_zoom = '2';
        localStorage.kelmo_view_text_scale = '1.1';
      });
      await page.reload();
      await workspaceUser(page);
      await page.getByRole('button', { name: 'Light mode' }).waitFor();
      expectEqual(await view(), { theme: 'dark', scheme: 'dark', zoom: '1.4', textScale: '1.10', stored: ['dark', '1.40', '1.10'] }, 'after reload');

      await page.evaluate(() => {
        localStorage.kelmo_view_zoom = 'abc';
      });
      await page.reload();
      await workspaceUser(page);
      expectEqual((await view()).stored, ['dark', '1.00', '1.10'], 'an unreadable zoom starts at 1');
    },
  },
];
