// What a catalogue row shows besides its own fields: the type picture or icon, the size text
// and the type tag.
import pdfImage from '@/assets/pdf.png';
import docImage from '@/assets/doc.png';
import { sizeText, typeTag, typeVisual, type CatalogueRow } from './catalogueRules';

const images = { pdf: pdfImage, doc: docImage };
export const rowPictures = Object.values(images);

/** What a row shows besides its own fields, worked out once per row object. */
export interface RowLook {
  image: string;
  icon: string;
  color: string;
  size: string;
  tagClass: string;
  tagText: string;
}
// Rows are never changed in place (a change replaces the object), so a row's look is
// computed when it is first drawn and not on every drawing of thousands of rows.
const looks = new WeakMap<CatalogueRow, RowLook>();
export function rowLook(row: CatalogueRow): RowLook {
  let look = looks.get(row);
  if (!look) {
    const visual = typeVisual(row);
    const tag = typeTag(row.type);
    look = {
      image: visual.kind === 'image' ? images[visual.image] : '',
      icon: visual.kind === 'icon' ? visual.icon : '',
      color: visual.kind === 'icon' ? visual.color : '',
      size: sizeText(row.size),
      tagClass: `el-tag el-tag--${tag.type} el-tag--small el-tag--light`,
      tagText: tag.text,
    };
    looks.set(row, look);
  }
  return look;
}
