// Draws the interface in English or French by rewriting, after the page has drawn itself in Spanish,
// every text node and the named attributes whose whole Spanish text has an entry in the language's table,
// and keeps doing so as the page changes. Spanish has no table: choosing it restores the page's texts.
import { EN } from './en';
import { FR } from './fr';

export type Table = Readonly<Record<string, string>>;

export const TRANSLATED_ATTRIBUTES = ['aria-label', 'title', 'placeholder'] as const;
const ATTRIBUTE_SELECTOR = TRANSLATED_ATTRIBUTES.map((name) => `[${name}]`).join(',');

interface Remembered {
  source: string;
  written: string;
}

// Weak, so a removed node is never kept alive; shared by every translator so that a language change can
// return each node to its Spanish source.
const textMemory = new WeakMap<Node, Remembered>();
const attributeMemory = new WeakMap<Element, Map<string, Remembered>>();

export function tableFor(language: string): Table | undefined {
  if (language === 'fr') return FR;
  if (language === 'en') return EN;
  return undefined;
}

function translated(table: Table | undefined, source: string): string {
  if (!table) return source;
  return Object.prototype.hasOwnProperty.call(table, source) ? table[source] : source;
}

function resolve(current: string, remembered: Remembered | undefined, table: Table | undefined): Remembered {
  const source = remembered && remembered.written === current ? remembered.source : current;
  return { source, written: translated(table, source) };
}

function insideScriptOrStyle(node: Node): boolean {
  const parent = node.parentElement;
  if (!parent) return false;
  const tag = parent.tagName.toUpperCase();
  return tag === 'SCRIPT' || tag === 'STYLE';
}

export function translateTextNode(node: Text, table: Table | undefined): void {
  if (insideScriptOrStyle(node)) return;
  const current = node.data;
  const next = resolve(current, textMemory.get(node), table);
  textMemory.set(node, next);
  if (current !== next.written) node.data = next.written;
}

export function translateAttributes(element: Element, table: Table | undefined): void {
  for (const name of TRANSLATED_ATTRIBUTES) {
    const current = element.getAttribute(name);
    if (current === null) continue;
    let memory = attributeMemory.get(element);
    if (!memory) {
      memory = new Map();
      attributeMemory.set(element, memory);
    }
    const next = resolve(current, memory.get(name), table);
    memory.set(name, next);
    if (current !== next.written) element.setAttribute(name, next.written);
  }
}

function isText(node: Node): node is Text {
  return node.nodeType === 3;
}

function isElement(node: Node): node is Element {
  return node.nodeType === 1;
}

function translateScope(scope: ParentNode, table: Table | undefined): void {
  if (isElement(scope as Node)) translateAttributes(scope as Element, table);
  scope.querySelectorAll(ATTRIBUTE_SELECTOR).forEach((element) => translateAttributes(element, table));
}

// Translates the text nodes below `node` and its own attributes; yields where the attribute pass must
// run (the node's parent element: everything around the added node, since the page may have rewritten
// attributes there since the last pass), or nothing when `node` is a lone text node.
function translateNodeTexts(node: Node, table: Table | undefined): ParentNode | null {
  if (isText(node)) {
    translateTextNode(node, table);
    return null;
  }
  const doc = node.ownerDocument ?? (node as Document);
  const walker = doc.createTreeWalker(node, 4 /* NodeFilter.SHOW_TEXT */);
  const texts: Text[] = [];
  for (let current = walker.nextNode(); current; current = walker.nextNode()) texts.push(current as Text);
  for (const text of texts) translateTextNode(text, table);
  if (isElement(node)) translateAttributes(node, table);
  return node.parentElement ?? (isElement(node) ? node : null);
}

export function translateSubtree(node: Node, table: Table | undefined, attributeScope?: ParentNode | null): void {
  const scope = translateNodeTexts(node, table);
  if (scope === null) return;
  translateScope(attributeScope ?? scope, table);
}

// Translates the document body once and then follows its changes; yields the function that stops it.
export function installTranslator(language: string, doc: Document = document): () => void {
  const table = tableFor(language);
  const body = doc.body;
  if (!body) return () => {};
  translateSubtree(body, table, doc);
  const Observer = doc.defaultView?.MutationObserver ?? MutationObserver;
  const observer = new Observer((records) => {
    // Many nodes added under one parent in one batch share a single attribute pass over that parent.
    const scopes = new Set<ParentNode>();
    for (const record of records) {
      if (record.type === 'characterData') {
        if (isText(record.target) && record.target.isConnected) translateTextNode(record.target, table);
      } else if (record.type === 'childList') {
        record.addedNodes.forEach((added) => {
          if (!added.isConnected) return;
          const scope = translateNodeTexts(added, table);
          if (scope) scopes.add(scope);
        });
      }
    }
    scopes.forEach((scope) => translateScope(scope, table));
  });
  observer.observe(body, { subtree: true, childList: true, characterData: true });
  return () => observer.disconnect();
}

let stopCurrent: (() => void) | null = null;

// Sets the document's language and replaces the running translator with one for `language`.
export function applyLanguage(language: string, doc: Document = document): void {
  doc.documentElement.setAttribute('lang', language);
  doc.documentElement.setAttribute('data-language', language);
  if (stopCurrent) stopCurrent();
  stopCurrent = installTranslator(language, doc);
}

export function stopTranslator(): void {
  if (stopCurrent) stopCurrent();
  stopCurrent = null;
}
