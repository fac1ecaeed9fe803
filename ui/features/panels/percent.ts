// A 0..1 value as a whole percentage, halves up. The product is rounded to ten
// places first so that 0.145 gives 15 rather than 14.
export function percent(value: number): number {
  return Math.round(Number((value * 100).toFixed(10)));
}
