// The vanilla server's card for players of the Bedrock edition: the address and port with copy buttons and
// the button that hands the server to an installed Bedrock client. Linux has no such client, so the
// opener's failure stays quiet and the copy buttons remain the way in.
import { type ReactNode, useEffect, useRef, useState } from 'react';
import { openExternal as bridgeOpenExternal } from '../bridge/core';
import { CopiedIcon, CopyIcon, OutsideLinkIcon, PhoneIcon } from './icons';
import { bedrockConnection, bedrockLink } from './model';

export const COPIED_MS = 2_000;

type Copied = 'host' | 'port';

export interface BedrockCardProps {
  info: unknown;
  // Stand-ins for tests; the page's clipboard and the bridge's opener otherwise.
  writeClipboard?: (text: string) => Promise<void>;
  openExternal?: (address: string) => Promise<void>;
}

function pageClipboard(text: string): Promise<void> {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (!clipboard) return Promise.reject(new Error('sin portapapeles'));
  return clipboard.writeText(text);
}

// The card around either state: the phone, the heading and the state's text, then its own parts.
function CardFrame({ text, soon = false, children }: { text: string; soon?: boolean; children?: ReactNode }) {
  return (
    <section className={`bedrock-card${soon ? ' is-soon' : ''}`} aria-label="Conexión Bedrock">
      <span className="bedrock-card__icon">
        <PhoneIcon />
      </span>
      <div className="bedrock-card__body">
        <h2 className="bedrock-card__heading">¿Juegas en Consola, Móvil o Windows Bedrock?</h2>
        <p className="bedrock-card__text">{text}</p>
        {children}
      </div>
      {soon && <span className="bedrock-card__soon">Próximamente</span>}
    </section>
  );
}

export function BedrockCard({ info, writeClipboard = pageClipboard, openExternal = bridgeOpenExternal }: BedrockCardProps) {
  const connection = bedrockConnection(info);
  const [copied, setCopied] = useState<Copied | null>(null);
  // Each press gets a number: only the latest one may show its confirmation.
  const press = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(
    () => () => {
      press.current += 1;
      clearTimeout(timer.current);
    },
    [],
  );

  if (!connection) return <CardFrame text="Los datos de conexión Bedrock estarán disponibles próximamente." soon />;

  const copy = (which: Copied) => {
    const mine = ++press.current;
    const text = which === 'host' ? connection.host : String(connection.port);
    let written: Promise<void>;
    try {
      written = writeClipboard(text);
    } catch (error) {
      written = Promise.reject(error);
    }
    written.then(
      () => {
        if (press.current !== mine) return;
        clearTimeout(timer.current);
        setCopied(which);
        timer.current = setTimeout(() => setCopied(null), COPIED_MS);
      },
      () => {
        // A refused copy confirms nothing; an earlier confirmation is not this button's.
        if (press.current !== mine) return;
        clearTimeout(timer.current);
        setCopied(null);
      },
    );
  };

  const row = (which: Copied, label: string, value: string, button: string) => (
    <div className="bedrock-card__row">
      <span className="bedrock-card__label">{label}</span>
      <code className="bedrock-card__value">{value}</code>
      <button type="button" className="page-button bedrock-card__copy" data-copy={which} onClick={() => copy(which)}>
        {copied === which ? <CopiedIcon /> : <CopyIcon />}
        <span>{copied === which ? '¡Copiado!' : button}</span>
      </button>
    </div>
  );

  return (
    <CardFrame text={'Vanilla Quillon es compatible con Minecraft Bedrock mediante Geyser & Floodgate.'}>
      <div className="bedrock-card__rows">
        {row('host', 'IP', connection.host, 'Copiar IP')}
        {row('port', 'Puerto', String(connection.port), 'Copiar Puerto')}
      </div>
      <button
        type="button"
        className="page-button bedrock-card__add"
        onClick={() => {
          openExternal(bedrockLink(connection)).catch(() => {});
        }}
      >
        <OutsideLinkIcon />
        <span>Agregar a Minecraft Bedrock</span>
      </button>
    </CardFrame>
  );
}
