export type Rgba = [number, number, number, number];
export interface DecodedPng {
  width: number;
  height: number;
  at(x: number, y: number): Rgba;
}
export function skinPng(): Uint8Array;
export function decodePng(png: Uint8Array): DecodedPng;
export function partsSkinPng(colours: { head: number[]; body: number[]; arms: number[]; legs: number[] }): Uint8Array;
