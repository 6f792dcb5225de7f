// The skins page: the stage with the chosen skin, the saved collection, the game's default skins, uploading
// a PNG and the editor. The change itself goes through the account layer's skin change.
import { type ChangeEvent, useEffect, useRef, useState } from 'react';
import type { SkinResult } from '../account/session';
import type { KeyValueStore } from '../storage/store';
import { DefaultSkinCard, SavedSkinCard } from './SkinCards';
import { SkinEditor, type SkinMessage, SkinMessageLine } from './SkinEditor';
import { SkinPreview } from './SkinPreview';
import { STAND_IN_SKIN } from './assets';
import {
  DEFAULT_SKINS,
  type DefaultSkin,
  type SavedSkin,
  type SkinVariant,
  bodyPictureOf,
  currentTextureOf,
  decodeDataUrl,
  dropOtherAccountSkins,
  equippedEntry,
  isAccountSkin,
  markEquipped,
  readSavedSkins,
  syncAccountSkin,
  uploadedSkin,
  variantOf,
  writeSavedSkins,
} from './savedSkins';
import './skins.css';

export type ApplySkin = (texture: Uint8Array | null, variant: SkinVariant) => Promise<SkinResult>;

export interface SkinsPageProps {
  accountName: string;
  accountAvatar?: string;
  accountId: string;
  skinUrl: string;
  skinVariant?: string;
  applySkin: ApplySkin;
  store: KeyValueStore;
  // Reads the bytes of a texture address (the page's own fetch unless a test gives one).
  fetchTexture?: (address: string) => Promise<Uint8Array>;
}

export const NOT_PNG = 'Selecciona una skin en formato PNG.';
export const TEXTURE_UNREADABLE = 'no se pudo leer la textura de la skin guardada';
export const FILE_UNREADABLE = 'no se pudo leer la skin';
export const APPLY_FAILED = 'no se pudo aplicar la skin';

async function fetchBytes(address: string): Promise<Uint8Array> {
  const response = await fetch(address);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

function readFile(file: File, as: 'bytes' | 'dataUrl'): Promise<Uint8Array | string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(as === 'bytes' ? new Uint8Array(reader.result as ArrayBuffer) : String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    if (as === 'bytes') reader.readAsArrayBuffer(file);
    else reader.readAsDataURL(file);
  });
}

class PlayerFacingError extends Error {}

const failureMessage = (error: unknown): SkinMessage => {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return { kind: 'error', text: text || APPLY_FAILED };
};

type Skin = SavedSkin | DefaultSkin;

export function SkinsPage({ accountName, accountAvatar, accountId, skinUrl, skinVariant, applySkin, store, fetchTexture = fetchBytes }: SkinsPageProps) {
  const [saved, setSaved] = useState<SavedSkin[]>(() => readSavedSkins(store));
  const [equippedId, setEquippedId] = useState<string>(() => saved.find((skin) => skin.equipped)?.id ?? '');
  const [selectedId, setSelectedId] = useState('');
  const [variant, setVariant] = useState<SkinVariant>(() => variantOf(skinVariant));
  const [file, setFile] = useState<File | null>(null);
  const [fileUrl, setFileUrl] = useState('');
  const [busy, setBusy] = useState(false);
  const [editorOpen, setEditorOpen] = useState(false);
  const [message, setMessage] = useState<SkinMessage | null>(null);
  const uploadInput = useRef<HTMLInputElement>(null);
  const synced = useRef(false);
  const lastSelected = useRef('');

  const commit = (next: SavedSkin[]) => {
    setSaved(next);
    writeSavedSkins(store, next);
  };

  const selected: Skin | undefined = saved.find((skin) => skin.id === selectedId) ?? DEFAULT_SKINS.find((skin) => skin.id === selectedId);
  const equipped: Skin | undefined = equippedEntry(saved, equippedId) ?? DEFAULT_SKINS.find((skin) => skin.id === equippedId);
  const selectedIsEquipped = Boolean(selected) && (selected!.id === equippedId || ('equipped' in selected! && selected.equipped));
  const fallbackSelection = () => (equipped ?? saved[0])?.id ?? '';

  // The object address of the chosen file lives as long as the file.
  useEffect(() => {
    if (!file) {
      setFileUrl('');
      return undefined;
    }
    const address = URL.createObjectURL(file);
    setFileUrl(address);
    return () => URL.revokeObjectURL(address);
  }, [file]);

  // The profile's current skin is mirrored once per visit, as soon as its address is known.
  useEffect(() => {
    if (synced.current || !skinUrl) return;
    synced.current = true;
    const result = syncAccountSkin(saved, { accountId, accountName, skinUrl, skinVariant });
    commit(result.skins);
    setEquippedId(result.equipped.id);
    if (!selectedId) setSelectedId(result.equipped.id);
    // Runs only when the address becomes known; the collection read here is the current one.
  }, [skinUrl]);

  // The selection rules, after every change.
  useEffect(() => {
    if (file) return;
    if (!selected) {
      const replacement = fallbackSelection();
      if (replacement !== selectedId) {
        setSelectedId(replacement);
        return;
      }
    }
    if (selected && lastSelected.current !== selected.id) setVariant(selected.variant);
    lastSelected.current = selected?.id ?? '';
  });

  const select = (id: string, skinVariantOfIt: SkinVariant) => {
    setFile(null);
    setSelectedId(id);
    setVariant(skinVariantOfIt);
    lastSelected.current = id;
  };

  const chooseFile = (input: HTMLInputElement) => {
    setMessage(null);
    const chosen = input.files?.[0];
    if (!chosen) return;
    if (chosen.type !== 'image/png') {
      setMessage({ kind: 'error', text: NOT_PNG });
      input.value = '';
      return;
    }
    // The file itself stays readable; clearing the picker lets the same file be chosen again.
    input.value = '';
    setFile(chosen);
    setSelectedId('');
    lastSelected.current = '';
    setEditorOpen(true);
  };

  // The texture bytes of a saved or default skin: its own data, else the address when it is not the
  // profile's current skin, else none (only the arm model changes).
  const bytesOf = async (skin: Skin | undefined): Promise<Uint8Array | null> => {
    if (!skin) return null;
    if ('dataUrl' in skin && skin.dataUrl) return decodeDataUrl(skin.dataUrl);
    if (skin.textureUrl === skinUrl) return null;
    try {
      return await fetchTexture(skin.textureUrl);
    } catch {
      throw new PlayerFacingError(TEXTURE_UNREADABLE);
    }
  };

  const equip = (list: SavedSkin[], id: string) => {
    commit(markEquipped(dropOtherAccountSkins(list, id, accountId), id));
    setEquippedId(id);
  };

  const applyFromStage = async () => {
    if (!selected) return;
    setBusy(true);
    setMessage(null);
    try {
      const bytes = await bytesOf(selected);
      const result = await applySkin(bytes, selected.variant);
      setMessage({ kind: result.ok ? 'success' : 'error', text: result.message });
      if (result.ok) {
        equip(saved, selected.id);
        setVariant(selected.variant);
      }
    } catch (error) {
      setMessage(failureMessage(error));
    } finally {
      setBusy(false);
    }
  };

  const saveFromEditor = async () => {
    setBusy(true);
    setMessage(null);
    try {
      let bytes: Uint8Array | null;
      let dataUrl = '';
      if (file) {
        try {
          bytes = (await readFile(file, 'bytes')) as Uint8Array;
          dataUrl = (await readFile(file, 'dataUrl')) as string;
        } catch {
          throw new PlayerFacingError(FILE_UNREADABLE);
        }
      } else {
        bytes = await bytesOf(selected);
      }
      const result = await applySkin(bytes, variant);
      setMessage({ kind: result.ok ? 'success' : 'error', text: result.message });
      if (!result.ok) return;
      if (file) {
        const entry = uploadedSkin(file.name, dataUrl, variant);
        equip([entry, ...saved], entry.id);
        setSelectedId(entry.id);
        lastSelected.current = entry.id;
      } else if (selected) {
        equip(
          saved.map((skin) => (skin.id === selected.id ? { ...skin, variant } : skin)),
          selected.id,
        );
        lastSelected.current = selected.id;
      }
      setFile(null);
      setEditorOpen(false);
    } catch (error) {
      setMessage(failureMessage(error));
    } finally {
      setBusy(false);
    }
  };

  const reset = () => {
    setFile(null);
    setMessage(null);
    const back = equipped ?? saved[0];
    setSelectedId(back?.id ?? '');
    if (back) setVariant(back.variant);
    lastSelected.current = back?.id ?? '';
  };

  const useCurrent = () => {
    setFile(null);
    setMessage(null);
    setSelectedId(fallbackSelection());
  };

  const remove = (id: string) => {
    commit(saved.filter((skin) => skin.id !== id));
    setMessage(null);
  };

  const previewTexture = fileUrl || selected?.textureUrl || skinUrl || (accountId ? currentTextureOf(accountId) : '');
  const fallbackAvatar = accountId ? bodyPictureOf(accountId) : accountAvatar;
  const listed = saved.filter((skin) => !isAccountSkin(skin, accountId));
  const showStageActions = Boolean(selected) && !selectedIsEquipped;

  return (
    <section className="skins-page" data-page="avatar" aria-label="Skins">
      <div className="skins-page__stage" role="region" aria-label="Vista previa de la skin">
        <span className="skins-nametag">{accountName}</span>
        <div className="skins-page__shadow" aria-hidden="true" />
        <div className="skins-page__model">
          <SkinPreview textureUrl={previewTexture} fallbackTextureUrl={STAND_IN_SKIN} variant={variant} fallbackAvatar={fallbackAvatar} interactive modelScale={1.08} />
        </div>
        <p className="skins-page__hint">Arrastra para rotar</p>
        {showStageActions && (
          <div className="skins-page__actions">
            <button type="button" className="skins-button" disabled={busy} onClick={reset}>
              Restablecer
            </button>
            <button type="button" className="skins-button skins-button--primary" disabled={busy} onClick={applyFromStage}>
              {busy && <span className="skins-spinner" aria-hidden="true" />}
              Aplicar
            </button>
          </div>
        )}
      </div>
      <div className="skins-page__catalogue">
        {!editorOpen && <SkinMessageLine message={message} />}
        <div className="skins-section__head">
          <h2 className="skins-section__title">Skins guardadas</h2>
          <button type="button" className="skins-button skins-button--primary" onClick={() => uploadInput.current?.click()}>
            Subir PNG
          </button>
          <input ref={uploadInput} type="file" accept="image/png" hidden data-picker="upload" onChange={(event: ChangeEvent<HTMLInputElement>) => chooseFile(event.currentTarget)} />
        </div>
        {listed.length === 0 && <p className="skins-section__empty">Todavía no tienes skins guardadas. Sube un PNG para empezar.</p>}
        <div className="skins-grid">
          {listed.map((skin) => (
            <SavedSkinCard
              key={skin.id}
              skin={skin}
              selected={skin.id === selectedId}
              fallbackAvatar={fallbackAvatar}
              onSelect={() => select(skin.id, skin.variant)}
              onEdit={() => {
                select(skin.id, skin.variant);
                setEditorOpen(true);
              }}
              onDelete={() => remove(skin.id)}
            />
          ))}
        </div>
        <h2 className="skins-section__title">Skins por defecto</h2>
        <div className="skins-grid">
          {DEFAULT_SKINS.map((skin) => (
            <DefaultSkinCard key={skin.id} skin={skin} selected={skin.id === selectedId} onSelect={() => select(skin.id, skin.variant)} />
          ))}
        </div>
      </div>
      {editorOpen && (
        <SkinEditor
          name={accountName}
          textureUrl={previewTexture}
          fallbackAvatar={fallbackAvatar}
          variant={variant}
          fileName={file?.name ?? null}
          busy={busy}
          message={message}
          onPickFile={chooseFile}
          onUseCurrent={useCurrent}
          onVariant={setVariant}
          onClose={() => setEditorOpen(false)}
          onSave={saveFromEditor}
        />
      )}
    </section>
  );
}
