// The export formats, apart from the export code itself, which loads when first used.
export type TranscriptFormat = "md" | "json" | "csv" | "txt" | "pdf" | "docx";

export const EXPORT_FORMATS: Readonly<Record<TranscriptFormat, { filter: string; failure: string }>> = Object.freeze({
  md: { filter: "Markdown", failure: "[KX] Export failed:" },
  json: { filter: "JSON", failure: "[KX] Export failed:" },
  csv: { filter: "CSV", failure: "[KX] CSV export failed:" },
  txt: { filter: "Text", failure: "[KX] TXT export failed:" },
  pdf: { filter: "PDF", failure: "[KX] PDF export failed:" },
  docx: { filter: "Word Document", failure: "[KX] DOCX export failed:" },
});
