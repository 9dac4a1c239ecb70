/*
 * Parses a page into a Gumbo tree and writes that tree back out as text, dropping the given
 * scripts in right after the opening head tag. Serialiser walks the tree recursively: node()
 * chooses by node type, element() writes the tags and attributes and returns to node() through
 * children(). Everything is appended to one string owned by insert_head_scripts. Since the output
 * comes from the tree, not the source text, it is equivalent markup with normalised quoting and
 * tags, not a byte-for-byte copy.
 */
#include "core/html.hpp"

#include <gumbo.h>

#include <memory>
#include <string>

namespace lumora::host {

namespace {

// Elements without children or an end tag, so element() stops after their start tag. An end tag
// would do harm: a parser reads a closing br as a second line break.
bool is_void(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_FRAME:
      return true;
    default:
      return false;
  }
}

// Text inside these is written unescaped, because character references are not decoded there.
// Escaping a script's a<b would turn it into a&lt;b and break the code.
bool is_raw_text(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_NOSCRIPT:
      return true;
    default:
      return false;
  }
}

// Attribute values are written between double quotes, so only the quote needs escaping there,
// while text needs the angle brackets escaped. For example, a<"b" becomes a&lt;"b" as text and
// a<&quot;b&quot; as an attribute.
void escape(std::string& out, std::string_view text, bool attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      // A no-break space is the two bytes C2 A0 in UTF-8; the extra increment skips the second. A
      // C2 followed by any other byte is copied unchanged.
      out += "&nbsp;";
      ++i;
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else if (!attribute && c == '<') {
      out += "&lt;";
    } else if (!attribute && c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
}

std::string tag_name(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) {
    std::string name = gumbo_normalized_tagname(element.tag);
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
      // SVG names can be mixed case, such as foreignObject, which the normalised name has lost.
      // The lookup gives null for names without a special spelling, and the normalised one then
      // stays.
      if (const char* svg = gumbo_normalize_svg_tagname(&element.original_tag)) name = svg;
    }
    return name;
  }
  // Gumbo trims the piece in place from the whole tag to its name, so this works on a copy:
  // <My-Tag a="1"> yields My-Tag, then my-tag in the HTML namespace.
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data, piece.length);
  if (element.tag_namespace == GUMBO_NAMESPACE_HTML)
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return name;
}

class Serialiser {
 public:
  // Keeps a reference and a view, so both arguments must outlive the serialiser.
  Serialiser(std::string& out, std::string_view scripts) : out_(out), scripts_(scripts) {}

  void node(const GumboNode* node, bool raw_parent) {
    switch (node->type) {
      case GUMBO_NODE_DOCUMENT: {
        const GumboDocument& doc = node->v.document;
        if (doc.has_doctype) {
          out_ += "<!DOCTYPE ";
          out_ += doc.name;
          out_ += ">";
        }
        children(&doc.children, false);
        break;
      }
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        element(node->v.element);
        break;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
        if (raw_parent)
          out_ += node->v.text.text;
        else
          escape(out_, node->v.text.text, false);
        break;
      case GUMBO_NODE_CDATA:
        out_ += "<![CDATA[";
        out_ += node->v.text.text;
        out_ += "]]>";
        break;
      case GUMBO_NODE_COMMENT:
        out_ += "<!--";
        out_ += node->v.text.text;
        out_ += "-->";
        break;
    }
  }

 private:
  void children(const GumboVector* list, bool raw) {
    for (unsigned i = 0; i < list->length; ++i) node(static_cast<GumboNode*>(list->data[i]), raw);
  }

  void element(const GumboElement& element) {
    std::string name = tag_name(element);
    out_ += '<';
    out_ += name;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      auto* attr = static_cast<GumboAttribute*>(element.attributes.data[i]);
      out_ += ' ';
      out_ += attr->name;
      out_ += "=\"";
      escape(out_, attr->value, true);
      out_ += '"';
    }
    out_ += '>';
    if (element.tag_namespace == GUMBO_NAMESPACE_HTML && is_void(element.tag)) return;
    // The parser creates a head even where the source has none, so such documents get the scripts
    // too. They go in before the children so that they run ahead of the page's own scripts.
    if (element.tag == GUMBO_TAG_HEAD && !inserted_) {
      out_ += scripts_;
      inserted_ = true;
    }
    children(&element.children, is_raw_text(element.tag));
    out_ += "</";
    out_ += name;
    out_ += '>';
  }

  std::string& out_;
  std::string_view scripts_;
  bool inserted_ = false;
};

}  // namespace

std::string insert_head_scripts(std::string_view document, std::string_view scripts) {
  // The tree's original_tag pieces point into `document`, which must stay alive until serialising
  // is done. The deleter passes the same options as the parse so that allocation and release
  // match.
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, document.data(), document.size()),
      [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
  std::string out;
  out.reserve(document.size() + scripts.size() + 64);
  Serialiser(out, scripts).node(output->document, false);
  return out;
}

}  // namespace lumora::host
