// The social client as the views hold it: one client for the page's life, fed the shell's inputs.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { SocialClient, type SocialClientOptions, type SocialInputs, type SocialState } from './client';
import type { SocialSettings } from './model';

export function useSocialClient(inputs: SocialInputs, options: SocialClientOptions = {}): SocialClient {
  const [client] = useState(() => new SocialClient(inputs.backendUrl, options));
  const { backendUrl, connected, microsoftClientId, authProvider, playingInstanceUuid, playingInstanceName, chatVisible } = inputs;
  useEffect(() => {
    client.update({ backendUrl, connected, microsoftClientId, authProvider, playingInstanceUuid, playingInstanceName, chatVisible });
  }, [client, backendUrl, connected, microsoftClientId, authProvider, playingInstanceUuid, playingInstanceName, chatVisible]);
  useEffect(() => () => client.stop(), [client]);
  return client;
}

export function useSocialState(client: SocialClient): SocialState {
  return useSyncExternalStore(
    (listener) => client.subscribe(listener),
    () => client.state,
    () => client.state,
  );
}

// What the settings page gets of the social client: the held social settings and their save action, only
// while social features are enabled (else the page hides its social section).
export function socialSettingsSection(
  client: SocialClient,
  state: SocialState,
  enabled: boolean,
): { settings: SocialSettings; save: (settings: SocialSettings) => Promise<void> } | undefined {
  return enabled ? { settings: state.settings, save: (settings) => client.updateSettings(settings) } : undefined;
}
