// The local store refuses an upload error text longer than 64 KiB of UTF-8; a service may answer with a
// longer body (an HTML error page), so the text is cut before it is stored.

export const maxStoredErrorBytes = 65_536;

// The longest prefix of `text` whose UTF-8 form fits in `maxBytes`, never splitting a character.
export function boundedErrorText(text: string, maxBytes = maxStoredErrorBytes): string {
  // A UTF-16 unit is at most 3 UTF-8 bytes (a surrogate pair is 4 for 2 units): short texts fit for sure.
  if (text.length * 3 <= maxBytes) return text;
  let bytes = 0;
  let end = 0;
  for (const char of text) {
    const code = char.codePointAt(0)!;
    const size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (bytes + size > maxBytes) break;
    bytes += size;
    end += char.length;
  }
  return text.slice(0, end);
}
