// Browser tests of the select controls on the real build, beside the page tour (pages.e2e.mjs): every select
// of the pages draws the page's own field (no engine-native control, the drawn arrow, the dark option list),
// whatever its page's own rules set. The real window's open list is checked by tests/shell/window_frame.sh.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeBackend } from '../fake-backend.mjs';
import { STORED_PROFILE, quietSettings, startKit } from '../kit.mjs';

let kit;
let backend;

before(async () => {
  kit = await startKit({ shotPrefix: '' });
  backend = await startFakeBackend();
});

after(async () => {
  await kit?.close();
  await backend?.close();
});

const WORKSPACE = '.workspace';

// What a select and its first option draw with.
const drawnStyle = (page, selector) =>
  page.locator(selector).evaluate((select) => {
    const style = getComputedStyle(select);
    const option = getComputedStyle(select.options[0]);
    return {
      appearance: style.appearance,
      colorScheme: style.colorScheme,
      background: style.backgroundColor,
      arrow: style.backgroundImage.startsWith('url("data:image/svg+xml'),
      color: style.color,
      border: style.borderTopColor,
      optionBackground: option.backgroundColor,
      optionColor: option.color,
    };
  });

const PAGE_LOOK = {
  appearance: 'none',
  colorScheme: 'dark',
  background: 'rgb(15, 15, 15)',
  arrow: true,
  color: 'rgb(242, 242, 242)',
  border: 'rgb(47, 47, 47)',
  optionBackground: 'rgb(15, 15, 15)',
  optionColor: 'rgb(242, 242, 242)',
};

describe('selects', () => {
  it("the instance page's memory and the settings page's language draw the page's own field", async () => {
    const { context, page, errors } = await kit.openPage({
      shell: {
        commands: { instances: [], install_state: { status: 'ready', downloaded: true, progress: 100 } },
        storage: { 'quillon-settings': quietSettings({ backendUrl: backend.url }), 'quillon-auth-profile': STORED_PROFILE },
      },
    });
    try {
      await page.waitForSelector('[data-screen="shell"]');
      await page.locator(`${WORKSPACE} .library-card[data-instance="quillon-vanilla"][data-edition="full"] .library-card__open`).click();
      await page.waitForSelector(`${WORKSPACE} #detail-memory`);
      // The pointer off the control: the resting look.
      await page.mouse.move(5, 200);
      assert.deepEqual(await drawnStyle(page, `${WORKSPACE} #detail-memory`), PAGE_LOOK);

      await page.getByRole('navigation', { name: 'Navegación principal' }).getByRole('button', { name: 'Ajustes', exact: true }).click();
      const language = `${WORKSPACE} [data-page="settings"] .language-select select`;
      await page.waitForSelector(language);
      await page.mouse.move(5, 200);
      assert.deepEqual(await drawnStyle(page, language), PAGE_LOOK);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
