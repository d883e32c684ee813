#ifndef YOX_SCRIPTTABLES_XMLLOAD_H
#define YOX_SCRIPTTABLES_XMLLOAD_H

// Reading XML files for the script within bounds that keep TinyXML safe.
// TinyXML builds, prints and deletes a tree by recursion, about 200 bytes of
// stack per level, reads a whole file into memory, and checks each new
// attribute of an element against every earlier one (80000 attributes on one
// element take 38 s); so a file is refused when it is larger than
// kXmlMaxFileSize, nests elements deeper than kXmlMaxDepth or has more than
// kXmlMaxAttributes attributes on one element. A scan that reads the text as
// TinyXML's parser does, in time linear in its length and without recursion,
// decides before the parser runs. The bounds are far beyond what a game mode
// keeps in XML (1000 levels need about 200 KB of the main thread's 8 MB
// stack; 1000 attributes on one element parse in a few milliseconds).

#include <cstddef>
#include <string>

class TiXmlDocument;

const size_t kXmlMaxFileSize = 8 * 1024 * 1024;
const size_t kXmlMaxDepth = 1000;
const size_t kXmlMaxAttributes = 1000;

// The text of the file at path as TiXmlDocument::LoadFile hands it to its
// parser; false when the file cannot be read or is out of bounds.
bool ReadXmlWithinBounds(const char *path, std::string &text);

// Reads and parses the file at path into document (which keeps its own name)
// as TiXmlDocument::LoadFile would. False when the file cannot be read, is out
// of bounds or does not parse; the document is then left empty, so that half a
// file can never be saved over the whole.
bool LoadXmlDocument(TiXmlDocument &document, const char *path);

// How far a text reaches towards the depth and attribute bounds, as
// TinyXML's parser reads it, counted without recursion: the deepest element
// nesting, the root being 1, and the most attributes on one element. Counting
// stops once either passes its limit. Below the limits, where the parser would
// stop with an error the counts may go on, so they are never below what the
// parser builds; where it parses without error they equal it.
struct XmlExtent
{
	size_t depth;
	size_t attributes;
};
XmlExtent MeasureXml(const char *text, size_t depthLimit, size_t attributeLimit);

// Each count of MeasureXml alone.
size_t XmlNestingDepth(const char *text, size_t limit);
size_t XmlMostAttributes(const char *text, size_t limit);

#endif
