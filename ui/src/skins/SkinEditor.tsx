// The editor sheet over the workspace: the texture (a chosen PNG or the current skin) and the arm model,
// saved together through the page. Escape closes it as its close button does.
import { useEffect, useRef } from 'react';
import type { SkinVariant } from './savedSkins';
import { SkinPreview } from './SkinPreview';
import { STAND_IN_SKIN } from './assets';

export interface SkinMessage {
  kind: 'success' | 'error';
  text: string;
}

export interface SkinEditorProps {
  name: string;
  textureUrl: string;
  fallbackAvatar?: string;
  variant: SkinVariant;
  fileName: string | null;
  busy: boolean;
  message: SkinMessage | null;
  onPickFile: (input: HTMLInputElement) => void;
  onUseCurrent: () => void;
  onVariant: (variant: SkinVariant) => void;
  onClose: () => void;
  onSave: () => void;
}

export function SkinMessageLine({ message }: { message: SkinMessage | null }) {
  if (!message) return null;
  return (
    <p className={`skins-message skins-message--${message.kind}`} role={message.kind === 'error' ? 'alert' : 'status'}>
      {message.text}
    </p>
  );
}

export function SkinEditor(props: SkinEditorProps) {
  const { name, textureUrl, fallbackAvatar, variant, fileName, busy, message } = props;
  const picker = useRef<HTMLInputElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => closeButton.current?.focus(), []);
  // Escape closes the sheet, unless a change is being saved.
  const close = useRef<(() => void) | null>(null);
  close.current = busy ? null : props.onClose;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || !close.current) return;
      event.preventDefault();
      close.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div className="skin-editor__backdrop">
      <section className="skin-editor" role="dialog" aria-modal="true" aria-labelledby="skin-editor-title">
        <header className="skin-editor__head">
          <div>
            <h2 id="skin-editor-title" className="skin-editor__title">
              Editar skin
            </h2>
            <p className="skin-editor__sub">Textura y modelo del personaje.</p>
          </div>
          <button ref={closeButton} type="button" className="skin-editor__close" aria-label="Cerrar editor" onClick={props.onClose}>
            ×
          </button>
        </header>
        <div className="skin-editor__body">
          <div className="skin-editor__stage">
            <span className="skins-nametag">{name}</span>
            <div className="skin-editor__preview">
              <SkinPreview textureUrl={textureUrl} fallbackTextureUrl={STAND_IN_SKIN} variant={variant} fallbackAvatar={fallbackAvatar} interactive />
            </div>
          </div>
          <div className="skin-editor__fields">
            <div className="skin-editor__field">
              <span className="skin-editor__label">Textura</span>
              <button type="button" className="skin-editor__picker" onClick={() => picker.current?.click()}>
                <span className="skin-editor__file">{fileName ?? 'Skin actual'}</span>
                <span className="skin-editor__hint">{fileName ? 'PNG seleccionada' : 'Selecciona una imagen PNG de 64 × 64'}</span>
              </button>
              <input ref={picker} type="file" accept="image/png" hidden data-picker="editor" onChange={(event) => props.onPickFile(event.currentTarget)} />
              {fileName && (
                <button type="button" className="skins-button" onClick={props.onUseCurrent}>
                  Usar skin actual
                </button>
              )}
            </div>
            <div className="skin-editor__field">
              <span className="skin-editor__label">Modelo</span>
              <div className="skin-editor__toggles" role="group" aria-label="Modelo de brazos">
                {(['classic', 'slim'] as const).map((option) => (
                  <button key={option} type="button" className="skins-toggle" aria-pressed={variant === option} onClick={() => props.onVariant(option)}>
                    {option === 'slim' ? 'Slim' : 'Classic'}
                  </button>
                ))}
              </div>
            </div>
            <SkinMessageLine message={message} />
          </div>
        </div>
        <footer className="skin-editor__foot">
          <button type="button" className="skins-button" onClick={props.onClose}>
            Cancelar
          </button>
          <button type="button" className="skins-button skins-button--primary" disabled={busy} onClick={props.onSave}>
            {busy ? 'Aplicando...' : 'Guardar cambios'}
          </button>
        </footer>
      </section>
    </div>
  );
}
