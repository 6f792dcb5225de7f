// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { OUTSIDE_SHELL, ReportDialog, focusableWithin, type ReportDialogProps } from '../../src/report/ReportDialog';
import { type ReportDraft, type ReportPayload, draftSize } from '../../src/report/model';
import type { InstanceRecord } from '../../src/shell/instanceLook';
import type { CorePort } from '../../src/storage/corePort';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement | null = null;

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  document.body.innerHTML = '';
  root = null;
});

// ---- a scripted core: each command answers a value, a failure text, or waits for the test ----

type Rule = { reply: unknown } | { fail: string } | 'pending';

class ScriptedCore implements CorePort {
  calls: Array<[string, Record<string, unknown> | undefined]> = [];
  private held = new Map<string, { resolve: (value: unknown) => void; reject: (error: Error) => void }>();
  constructor(
    public rules: Record<string, Rule>,
    private desktop = true,
  ) {}
  isDesktopShell() {
    return this.desktop;
  }
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
    this.calls.push([command, args]);
    const rule = this.rules[command];
    if (rule === undefined) return Promise.reject(new Error(`comando no disponible todavía: ${command}`));
    if (rule === 'pending') return new Promise<T>((resolve, reject) => this.held.set(command, { resolve: resolve as (value: unknown) => void, reject }));
    if ('fail' in rule) return Promise.reject(new Error(rule.fail));
    return Promise.resolve(rule.reply as T);
  }
  async listen() {
    return () => {};
  }
  async appVersion() {
    return '0.1.26';
  }
  async settle(command: string, value: unknown) {
    await act(async () => this.held.get(command)!.resolve(value));
  }
  commands() {
    return this.calls.map(([name]) => name);
  }
}

const COBBLE: InstanceRecord = { uuid: 'quillon-cobble', display_name: 'COBBLE QUILLON', default_edition: 'full' };
const RPG: InstanceRecord = { uuid: 'quillon-rpg', display_name: 'RPG QUILLON', default_edition: 'full' };
const PRIVATE: InstanceRecord = { uuid: 'priv-7', display_name: 'Mundo de Nube', default_edition: 'light' };
const INSTANCES = [COBBLE, RPG, PRIVATE];

function payload(overrides: Partial<ReportPayload> = {}): ReportPayload {
  return {
    description: 'Se cerró al entrar',
    instance_id: 'quillon-cobble',
    server: 'COBBLE QUILLON',
    edition: 'full',
    player_name: 'Arboleda',
    attach_logs: true,
    launcher_version: '0.1.26',
    os: 'linux x86_64',
    ram_mb: 16384,
    cpu: 'x86_64; 8 núcleos lógicos',
    logs: { launcher: 'INFO inicio\n', launch: 'java -Xmx4G', crash: '---- Crash ----' },
    ...overrides,
  };
}

function draft(overrides: Partial<ReportPayload> = {}, bytes = 2048): ReportDraft {
  return { draft_id: '8d0c4e0e-3f0a-4c4e-9f62-6a1c2b9d1e77', payload: payload(overrides), bytes };
}

function open(core: CorePort, props: Partial<ReportDialogProps> = {}) {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  const closed: string[] = [];
  act(() =>
    root!.render(
      <ReportDialog
        core={core}
        backendUrl="https://soporte.example.test/"
        instances={INSTANCES}
        initialInstance={COBBLE}
        initialEdition="full"
        selectedEditions={{ 'quillon-rpg': 'light' }}
        playerName="Arboleda"
        onClose={() => closed.push('closed')}
        {...props}
      />,
    ),
  );
  return { closed };
}

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector(selector) as T;
const buttonNamed = (text: string) => [...document.querySelectorAll('button')].find((button) => button.textContent === text) as HTMLButtonElement;
const description = () => $<HTMLTextAreaElement>('textarea');
const [serverChoice, editionChoice] = [() => document.querySelectorAll('select')[0], () => document.querySelectorAll('select')[1]];

function setValue(element: HTMLTextAreaElement | HTMLSelectElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), 'value')!.set!;
  act(() => {
    setter.call(element, value);
    element.dispatchEvent(new Event(element.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
  });
}

async function review() {
  await act(async () => buttonNamed('Revisar antes de enviar').click());
}

function key(target: Element, init: KeyboardEventInit) {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  act(() => {
    target.dispatchEvent(event);
  });
  return event;
}

describe('report dialog: the form', () => {
  it('cuts an initial message longer than 4,000 characters to its first 4,000', () => {
    open(new ScriptedCore({}), { initialMessage: `${'a'.repeat(3999)}bc` });
    expect(description().value).toBe(`${'a'.repeat(3999)}b`);
    expect(description().maxLength).toBe(4000);
  });

  it('keeps the review button disabled for blanks and sends leading blanks as typed', async () => {
    const core = new ScriptedCore({ prepare_report: { reply: draft() } });
    open(core);
    const submit = buttonNamed('Revisar antes de enviar');
    expect(submit.disabled).toBe(true);
    setValue(description(), ' \n\t ');
    expect(submit.disabled).toBe(true);
    setValue(description(), '  no abre  ');
    expect(submit.disabled).toBe(false);
    await review();
    expect(core.calls).toEqual([
      [
        'prepare_report',
        {
          input: {
            description: '  no abre  ',
            instance_id: 'quillon-cobble',
            server: 'COBBLE QUILLON',
            edition: 'full',
            player_name: 'Arboleda',
            attach_logs: true,
          },
        },
      ],
    ]);
  });

  it('the launcher option sends an empty instance id and the server "Launcher"; the preview says "Sin instancia"', async () => {
    const core = new ScriptedCore({ prepare_report: { reply: draft({ instance_id: '', server: 'Launcher', player_name: '' }) } });
    open(core, { initialInstance: undefined, playerName: '' });
    expect(serverChoice().value).toBe('');
    expect(serverChoice().options[0].textContent).toBe('Launcher (sin instancia)');
    setValue(description(), 'El launcher no abre');
    act(() => $<HTMLInputElement>('input[type="checkbox"]').click());
    await review();
    expect(core.calls[0][1]).toEqual({
      input: { description: 'El launcher no abre', instance_id: '', server: 'Launcher', edition: 'full', player_name: '', attach_logs: false },
    });
    const terms = [...document.querySelectorAll('.report-preview__terms dd')].map((dd) => dd.textContent);
    expect(terms[0]).toBe('Launcher · Sin instancia');
    expect(terms[2]).toBe('Sin sesión');
  });

  it('switching the server brings its edition and drops the draft shown before', async () => {
    const core = new ScriptedCore({ prepare_report: { reply: draft() } });
    open(core, { initialMessage: 'No carga' });
    await review();
    expect($('.report-preview')).not.toBeNull();
    const rows: Array<[string, string]> = [
      ['quillon-rpg', 'light'], // selected edition
      ['priv-7', 'light'], // default edition
      ['quillon-cobble', 'full'],
      ['', 'full'], // the launcher
    ];
    for (const [uuid, edition] of rows) {
      setValue(serverChoice(), uuid);
      expect([uuid, editionChoice().value]).toEqual([uuid, edition]);
      expect($('.report-preview')).toBeNull();
    }
  });

  it('a change of the description, edition or check box also drops the draft and the error', async () => {
    const core = new ScriptedCore({ prepare_report: { reply: draft() }, send_report: { fail: 'No se pudo enviar el reporte. Intenta de nuevo más tarde.' } });
    open(core, { initialMessage: 'No carga' });
    const changes: Array<[string, () => void]> = [
      ['description', () => setValue(description(), 'No carga nada')],
      ['edition', () => setValue(editionChoice(), 'light')],
      ['logs', () => act(() => $<HTMLInputElement>('input[type="checkbox"]').click())],
    ];
    for (const [name, change] of changes) {
      await review();
      await act(async () => buttonNamed('Enviar reporte').click());
      expect([name, $('[role="alert"]')?.textContent]).toEqual([name, 'No se pudo enviar el reporte. Intenta de nuevo más tarde.']);
      change();
      expect([name, $('.report-preview'), $('[role="alert"]')]).toEqual([name, null, null]);
    }
  });
});

describe('report dialog: the preview', () => {
  it.each([
    ['every log, one empty', { logs: { launcher: '', launch: 'java', crash: 'boom' } }, ['launcher:Registro vacío', 'launch:java', 'crash:boom']],
    [
      'no crash log',
      { logs: { launcher: 'l', launch: 'java' } },
      ['launcher:l', 'launch:java', 'crash:Cierre inesperado reciente (menos de 1 hora): no disponible.'],
    ],
    [
      'no log at all',
      { logs: {} },
      ['launcher:Registro del launcher: no disponible.', 'launch:Último inicio de Minecraft: no disponible.', 'crash:Cierre inesperado reciente (menos de 1 hora): no disponible.'],
    ],
    ['logs not attached', { attach_logs: false, logs: {} }, []],
  ] as Array<[string, Partial<ReportPayload>, string[]]>)('log table: %s', async (_name, overrides, expected) => {
    open(new ScriptedCore({ prepare_report: { reply: draft(overrides) } }), { initialMessage: 'x' });
    await review();
    const shown = [...document.querySelectorAll('[data-log]')].map((entry) =>
      entry.tagName === 'DETAILS'
        ? `${entry.getAttribute('data-log')}:${entry.querySelector('pre')!.textContent}`
        : `${entry.getAttribute('data-log')}:${entry.textContent}`,
    );
    expect(shown).toEqual(expected);
    // Every disclosure starts closed, with its label as summary and a block the keyboard reaches.
    for (const details of document.querySelectorAll('details')) {
      expect(details.open).toBe(false);
      expect(details.querySelector('pre')!.tabIndex).toBe(0);
    }
    const summaries = [...document.querySelectorAll('summary')].map((summary) => summary.textContent);
    expect(summaries.every((label) => ['Registro del launcher', 'Último inicio de Minecraft', 'Cierre inesperado reciente (menos de 1 hora)'].includes(label!))).toBe(true);
    expect(document.body.textContent!.includes('Sin registros técnicos adjuntos.')).toBe(overrides.attach_logs === false);
  });

  it('shows log text as text: markup in a log never becomes an element', async () => {
    const hostile = '<img src=x onerror="window.__owned=1"><b>negrita</b>';
    open(new ScriptedCore({ prepare_report: { reply: draft({ logs: { launcher: hostile }, description: hostile }) } }), { initialMessage: 'x' });
    await review();
    expect($('pre')!.textContent).toBe(hostile);
    expect(document.querySelector('.report-dialog img, .report-dialog b')).toBeNull();
  });

  it.each([
    [1536, '1.5'],
    [0, '0.0'],
    [1048576, '1024.0'],
    [1100, '1.1'],
  ])('%i bytes read %s KB', (bytes, text) => {
    expect(draftSize(bytes)).toBe(text);
  });

  it('the heading, the terms and the values of a draft', async () => {
    open(new ScriptedCore({ prepare_report: { reply: draft({ edition: 'light' }, 1536) } }), { initialMessage: 'x' });
    await review();
    expect($('.report-preview__title').textContent).toBe('Esto se va a enviar · 1.5 KB / 1 MB');
    const pairs = [...document.querySelectorAll('.report-preview__terms dt')].map((dt) => [dt.textContent, dt.nextElementSibling!.textContent]);
    expect(pairs).toEqual([
      ['Servidor e instancia', 'COBBLE QUILLON · quillon-cobble'],
      ['Edición', 'Light'],
      ['Jugador', 'Arboleda'],
      ['Launcher', '0.1.26'],
      ['Sistema operativo', 'linux x86_64'],
      ['RAM', '16384 MB'],
      ['CPU', 'x86_64; 8 núcleos lógicos'],
    ]);
  });
});

describe('report dialog: preparing and sending', () => {
  it('outside the desktop shell fails at once with its text and asks nothing of the core', async () => {
    const core = new ScriptedCore({ prepare_report: { reply: draft() } }, false);
    open(core, { initialMessage: 'x' });
    await review();
    expect($('[role="alert"]').textContent).toBe(OUTSIDE_SHELL);
    expect(core.calls).toEqual([]);
    expect(description().value).toBe('x');
  });

  it('shows a failure of prepare_report unchanged and keeps the form', async () => {
    const core = new ScriptedCore({});
    open(core, { initialMessage: 'se cierra' });
    await review();
    expect($('[role="alert"]').textContent).toBe('comando no disponible todavía: prepare_report');
    expect(description().value).toBe('se cierra');
    expect(buttonNamed('Revisar antes de enviar').disabled).toBe(false);
  });

  it('sends the draft id with the back-end as stored and shows the code; a failed send keeps the draft', async () => {
    const core = new ScriptedCore({ prepare_report: { reply: draft() }, send_report: { fail: 'Llegaste al límite de 5 reportes por hora. Intenta más tarde.' } });
    open(core, { initialMessage: 'x' });
    await review();
    await act(async () => buttonNamed('Enviar reporte').click());
    expect($('[role="alert"]').textContent).toBe('Llegaste al límite de 5 reportes por hora. Intenta más tarde.');
    expect($('.report-preview')).not.toBeNull();
    core.rules.send_report = { reply: { code: 'QLN-7K2M-91' } };
    await act(async () => buttonNamed('Enviar reporte').click());
    expect(core.calls.slice(1)).toEqual([
      ['send_report', { draftId: '8d0c4e0e-3f0a-4c4e-9f62-6a1c2b9d1e77', backendUrl: 'https://soporte.example.test/' }],
      ['send_report', { draftId: '8d0c4e0e-3f0a-4c4e-9f62-6a1c2b9d1e77', backendUrl: 'https://soporte.example.test/' }],
    ]);
    expect($('.report-receipt p').textContent).toBe('Reporte enviado. Código: QLN-7K2M-91');
    expect($('.report-receipt strong').textContent).toBe('QLN-7K2M-91');
    // Only "Cerrar" remains.
    expect([...document.querySelectorAll('.report-dialog button')].map((button) => button.getAttribute('aria-label'))).toEqual(['Cerrar reporte']);
    expect(document.querySelector('form, .report-preview, [role="alert"]')).toBeNull();
  });

  it('while busy the form, the send button and closing are blocked', async () => {
    const core = new ScriptedCore({ prepare_report: 'pending' });
    const { closed } = open(core, { initialMessage: 'x' });
    await review();
    expect(buttonNamed('Preparando…').disabled).toBe(true);
    expect([description(), serverChoice(), editionChoice(), $<HTMLInputElement>('input[type="checkbox"]')].map((control) => control.disabled)).toEqual([true, true, true, true]);
    const close = $<HTMLButtonElement>('[aria-label="Cerrar reporte"]');
    expect(close.disabled).toBe(true);
    await core.settle('prepare_report', draft());
    core.rules.send_report = 'pending';
    await act(async () => buttonNamed('Enviar reporte').click());
    expect(buttonNamed('Enviando…').disabled).toBe(true);
    expect(buttonNamed('Revisar antes de enviar').disabled).toBe(true);
    await core.settle('send_report', { code: 'QLN-1' });
    act(() => close.click());
    expect(closed).toEqual(['closed']);
  });
});

describe('report dialog: keyboard', () => {
  it('Escape while busy does nothing; otherwise closes, is not passed on, and the focus returns', async () => {
    const opener = document.createElement('button');
    opener.textContent = 'Reportar un problema';
    document.body.appendChild(opener);
    opener.focus();
    const passedOn: string[] = [];
    document.addEventListener('keydown', (event) => passedOn.push(event.key));

    const core = new ScriptedCore({ prepare_report: 'pending' });
    const { closed } = open(core, { initialMessage: 'x' });
    const close = $<HTMLButtonElement>('[aria-label="Cerrar reporte"]');
    expect(document.activeElement).toBe(close);
    await review();
    key(description(), { key: 'Escape' });
    expect(closed).toEqual([]);
    await core.settle('prepare_report', draft());
    passedOn.length = 0;
    const escape = key(description(), { key: 'Escape' });
    expect(closed).toEqual(['closed']);
    expect(escape.defaultPrevented).toBe(true);
    expect(passedOn).toEqual([]);
    act(() => root!.unmount());
    root = null;
    expect(document.activeElement).toBe(opener);
  });

  it('keys reach the dialog when the focus was left on the page: the receipt focuses "Cerrar", Escape closes', async () => {
    const core = new ScriptedCore({ prepare_report: { reply: draft() }, send_report: { reply: { code: 'QLN-2' } } });
    const { closed } = open(core, { initialMessage: 'x' });
    await review();
    const send = buttonNamed('Enviar reporte');
    send.focus();
    await act(async () => send.click());
    // The send button is gone; the only control left holds the focus.
    expect(document.activeElement).toBe($('[aria-label="Cerrar reporte"]'));
    (document.activeElement as HTMLElement).blur();
    expect(document.activeElement).toBe(document.body);
    key(document.body, { key: 'Tab' });
    expect(document.activeElement).toBe($('[aria-label="Cerrar reporte"]'));
    (document.activeElement as HTMLElement).blur();
    key(document.body, { key: 'Escape' });
    expect(closed).toEqual(['closed']);
  });

  it('Tab and Shift+Tab cycle over the enabled controls, the summaries and the focusable blocks', async () => {
    open(new ScriptedCore({ prepare_report: { reply: draft() } }), { initialMessage: 'x' });
    await review();
    const dialog = $('.report-dialog');
    const first = $<HTMLButtonElement>('[aria-label="Cerrar reporte"]');
    const last = buttonNamed('Enviar reporte');
    last.focus();
    expect(key(last, { key: 'Tab' }).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(first);
    key(first, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);
    // Between the ends the browser moves the focus itself.
    description().focus();
    expect(key(description(), { key: 'Tab' }).defaultPrevented).toBe(false);
    // A closed disclosure offers its summary only; opened, its block joins.
    const names = () => focusableWithin(dialog).map((element) => element.tagName.toLowerCase());
    expect(names()).toEqual(['button', 'textarea', 'select', 'select', 'input', 'button', 'summary', 'summary', 'summary', 'button']);
    act(() => {
      document.querySelector('details')!.open = true;
    });
    expect(names()).toEqual(['button', 'textarea', 'select', 'select', 'input', 'button', 'summary', 'pre', 'summary', 'summary', 'button']);
  });
});
