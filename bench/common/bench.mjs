// Helpers shared by the benchmark scripts: percentiles and the ratio to a
// peer or floor measured in the same run.

/** The p-th percentile (0-100) of numbers sorted ascending; undefined when empty. */
export const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

/** The median of numbers in any order; NaN when there are none. */
export const median = (values) => (values.length ? percentile([...values].sort((a, b) => a - b), 50) : NaN);

/** "1.27x" for a figure beside its peer or floor, "n/a" when there is none to divide by. */
export const ratio = (figure, peer) => (peer > 0 && Number.isFinite(figure) ? `${(figure / peer).toFixed(2)}x` : "n/a");
