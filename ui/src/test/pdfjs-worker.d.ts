// pdf.js ships its worker module without type declarations; tests load it whole.
declare module "pdfjs-dist/legacy/build/pdf.worker.mjs";
