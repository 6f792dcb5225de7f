// The interface-language choice of the settings page; the choice takes effect when the settings are saved.
import { useId } from 'react';

export const LANGUAGE_OPTIONS = [
  { value: 'es', label: 'Español' },
  { value: 'en', label: 'English' },
  { value: 'fr', label: 'Français' },
] as const;

export interface LanguageSelectProps {
  value: string;
  onChange: (language: 'es' | 'en' | 'fr') => void;
}

export function LanguageSelect({ value, onChange }: LanguageSelectProps) {
  const id = useId();
  return (
    <div className="language-select">
      <label htmlFor={id}>Idioma de la interfaz</label>
      <select
        id={id}
        aria-label="Idioma de la interfaz"
        aria-describedby={`${id}-hint`}
        value={value === 'en' || value === 'fr' ? value : 'es'}
        onChange={(event) => onChange(event.target.value as 'es' | 'en' | 'fr')}
      >
        {LANGUAGE_OPTIONS.map((option) => (
          <option key={option.value} value={option.value} lang={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      <p id={`${id}-hint`} className="language-select__hint">
        Español, English o Français.
      </p>
    </div>
  );
}
