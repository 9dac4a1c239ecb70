// A long PDF made for the benchmark: every A4 page has a heading, a few lines of text,
// ruled boxes and a picture of its own (so that pdf.js has images to decode on each page).
import { deflateSync } from "node:zlib";

const IMAGE_W = 320;
const IMAGE_H = 200;

function picture(page) {
  const pixels = Buffer.alloc(IMAGE_W * IMAGE_H * 3);
  for (let y = 0; y < IMAGE_H; y++) {
    for (let x = 0; x < IMAGE_W; x++) {
      const i = (y * IMAGE_W + x) * 3;
      pixels[i] = (x >> 4) * 12;
      pixels[i + 1] = (y >> 4) * 19;
      pixels[i + 2] = (page * 17) & 0xff;
    }
  }
  return deflateSync(pixels);
}

function contents(page, pages) {
  const lines = [
    "BT /F1 28 Tf 72 770 Td",
    `(Page ${page} of ${pages}) Tj ET`,
  ];
  for (let n = 0; n < 12; n++) {
    lines.push(
      `BT /F1 12 Tf 72 ${730 - n * 18} Td (Line ${n + 1}: the quick brown fox jumps over the lazy dog, ${page}.${n}) Tj ET`,
    );
  }
  lines.push("0.2 0.3 0.8 RG 2 w");
  for (let n = 0; n < 6; n++) lines.push(`${72 + n * 75} 120 60 160 re S`);
  lines.push(`q ${IMAGE_W} 0 0 ${IMAGE_H} 140 300 cm /Im1 Do Q`);
  return Buffer.from(lines.join("\n"));
}

/** The bytes of a PDF with `pages` pages. */
export function longPdf(pages) {
  const objects = [];
  const add = (body) => {
    objects.push(body);
    return objects.length;
  };
  const catalog = add(null);
  const tree = add(null);
  const font = add(
    Buffer.from("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"),
  );
  const kids = [];
  for (let page = 1; page <= pages; page++) {
    const image = picture(page);
    const imageId = add(
      Buffer.concat([
        Buffer.from(
          `<< /Type /XObject /Subtype /Image /Width ${IMAGE_W} /Height ${IMAGE_H} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length ${image.length} >>\nstream\n`,
        ),
        image,
        Buffer.from("\nendstream"),
      ]),
    );
    const text = contents(page, pages);
    const contentId = add(
      Buffer.concat([
        Buffer.from(`<< /Length ${text.length} >>\nstream\n`),
        text,
        Buffer.from("\nendstream"),
      ]),
    );
    kids.push(
      add(
        Buffer.from(
          `<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 595 842] /Contents ${contentId} 0 R /Resources << /Font << /F1 ${font} 0 R >> /XObject << /Im1 ${imageId} 0 R >> >> >>`,
        ),
      ),
    );
  }
  objects[catalog - 1] = Buffer.from(
    `<< /Type /Catalog /Pages ${tree} 0 R >>`,
  );
  objects[tree - 1] = Buffer.from(
    `<< /Type /Pages /Count ${pages} /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] >>`,
  );
  const parts = [Buffer.from("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", "latin1")];
  let offset = parts[0].length;
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(offset);
    const chunk = Buffer.concat([
      Buffer.from(`${i + 1} 0 obj\n`),
      body,
      Buffer.from("\nendobj\n"),
    ]);
    parts.push(chunk);
    offset += chunk.length;
  });
  const xref = [
    "xref",
    `0 ${objects.length + 1}`,
    "0000000000 65535 f ",
    ...offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n `),
    "trailer",
    `<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>`,
    "startxref",
    String(offset),
    "%%EOF",
    "",
  ].join("\n");
  parts.push(Buffer.from(xref));
  return Buffer.concat(parts);
}
