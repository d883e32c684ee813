#ifndef YOX_SCRIPTTABLES_XMLHANDLES_H
#define YOX_SCRIPTTABLES_XMLHANDLES_H

// The XML table's documents and the handles through which the script holds
// their elements. Documents live until the process ends. A handle is a
// number, never reused, that stays registered while its element lives: the
// handle of a destroyed element (or of one below it) is unknown from then on
// and never names whatever was later made at the same address.

#include <cstddef>
#include <cstdint>

class TiXmlDocument;
class TiXmlElement;

// The current document: the one made last by XML.createFile or XML.loadFile.
extern TiXmlDocument *g_xmlDocument;

// A new empty document with that name, kept for the process's lifetime, and
// made current.
TiXmlDocument *NewXmlDocument(const char *name);

// The element's handle, registered on first use; never 0.
uintptr_t XmlHandle(TiXmlElement *element);
// The live element of a handle; null for 0, unknown or destroyed handles.
TiXmlElement *XmlElementOfHandle(uintptr_t handle);
// Forgets the handles of the element and of everything below it, then
// removes it from its parent, which deletes it.
void DestroyXmlElement(TiXmlElement *element);
// The element's nesting level: 1 for a root element.
size_t XmlElementDepth(const TiXmlElement *element);

#endif
