/** Progress banner of a running wiki import; built with the wiki import work. */
export function WikiImportBanner() {
  return null;
}
