// The optional Discord link for the community, shown to every signed-in player in the account popover.
// Playing still uses the account the player signed in with; this only links a Discord profile.
import { useEffect, useRef, useState } from 'react';
import { logError } from '../bridge/core';
import { DiscordMark } from '../shell/icons';
import { type CorePort, failureText } from '../storage/corePort';
import { isPlainObject } from '../storage/store';
import { profileText } from './avatar';

export const DISCORD_DESKTOP_ONLY = 'Abre el launcher de escritorio para conectar Discord.';
export const DISCORD_FAILED = 'No se pudo conectar con Discord. Vuelve a intentarlo.';

interface LinkedProfile {
  name: string;
  avatar: string;
}

function linkedFrom(reply: unknown): LinkedProfile | null {
  if (!isPlainObject(reply)) return null;
  return { name: typeof reply.name === 'string' ? reply.name : '', avatar: profileText(reply, 'avatarUrl', 'avatar_url').trim() };
}

export interface DiscordCommunityCardProps {
  backendUrl: string;
  core: CorePort;
}

export function DiscordCommunityCard({ backendUrl, core }: DiscordCommunityCardProps) {
  const [linked, setLinked] = useState<LinkedProfile | null>(null);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState('');
  // Counts the card's lives and URL changes: a reply started under an older value is dropped.
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    setLinked(null);
    if (core.isDesktopShell()) {
      core.invoke('discord_profile', { backendUrl }).then(
        (reply) => {
          if (generation.current === mine) setLinked(linkedFrom(reply));
        },
        () => {
          // Nothing linked: the card offers the sign-in.
        },
      );
    }
    return () => {
      generation.current += 1;
    };
  }, [backendUrl, core]);

  const onClick = async () => {
    if (!core.isDesktopShell()) {
      setStatus(DISCORD_DESKTOP_ONLY);
      return;
    }
    const mine = generation.current;
    setStatus('');
    setBusy(true);
    try {
      if (linked) {
        await core.invoke('logout_discord', { backendUrl });
        if (generation.current === mine) setLinked(null);
      } else {
        const reply = await core.invoke('login_discord', { backendUrl });
        if (generation.current === mine) setLinked(linkedFrom(reply));
      }
    } catch (error) {
      logError(linked ? 'logout_discord' : 'login_discord', failureText(error));
      if (generation.current === mine) setStatus(DISCORD_FAILED);
    } finally {
      if (generation.current === mine) setBusy(false);
    }
  };

  const label = busy ? 'Conectando…' : linked ? 'Cerrar sesión de Discord' : 'Entrar con Discord';
  return (
    <section className="discord-card" data-linked={linked ? 'true' : 'false'}>
      <h3 className="discord-card__title">{linked ? 'Discord conectado ✓' : 'Discord (opcional)'}</h3>
      {linked && (
        <div className="discord-card__profile">
          {linked.avatar !== '' && <img className="discord-card__avatar" src={linked.avatar} alt="Avatar de Discord" width={40} height={40} />}
          <span className="discord-card__name">{linked.name}</span>
        </div>
      )}
      <button type="button" className="button discord-card__button" disabled={busy} onClick={() => void onClick()}>
        <DiscordMark />
        {label}
      </button>
      {status !== '' && (
        <p className="discord-card__status" role="status">
          {status}
        </p>
      )}
      {!linked && <p className="discord-card__hint">Conéctalo para tu perfil de la comunidad. Para jugar se usa tu cuenta Microsoft.</p>}
    </section>
  );
}
