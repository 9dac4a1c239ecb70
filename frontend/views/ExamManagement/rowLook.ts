// What a catalogue row shows besides its own fields: the type picture or icon, the size text
// and the type tag.
import { sizeText, typeTag, typeVisual, type CatalogueRow } from './catalogueRules';

/** What a row shows besides its own fields, worked out once per row object. */
export interface RowLook {
  /** The type cell's classes: its picture or icon is drawn by the cell itself (CSS). */
  typeClass: string;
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
      typeClass:
        visual.kind === 'image'
          ? `cell c-type type-image type-${visual.image}`
          : `cell c-type glyph glyph-${visual.icon} tint-${visual.color.slice(1)}`,
      size: sizeText(row.size),
      tagClass: `el-tag el-tag--${tag.type} el-tag--small el-tag--light`,
      tagText: tag.text,
    };
    looks.set(row, look);
  }
  return look;
}
