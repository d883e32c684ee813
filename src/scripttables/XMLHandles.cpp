#include "scripttables/XMLHandles.h"

#include <tinyxml.h>

#include <memory>
#include <unordered_map>
#include <vector>

TiXmlDocument *g_xmlDocument = nullptr;

namespace
{

std::vector<std::unique_ptr<TiXmlDocument>> g_documents;
// Live handles. An element keeps its own handle in its user data.
std::unordered_map<uintptr_t, TiXmlElement *> g_liveElements;
uintptr_t g_nextHandle = 1;

// The node after this one in a walk of top's subtree, or null at its end.
const TiXmlNode *NextInSubtree(const TiXmlNode *node, const TiXmlNode *top)
{
	if (node->FirstChild())
		return node->FirstChild();
	for (; node != top; node = node->Parent())
	{
		if (node->NextSibling())
			return node->NextSibling();
	}
	return nullptr;
}

} // namespace

TiXmlDocument *NewXmlDocument(const char *name)
{
	g_documents.push_back(std::make_unique<TiXmlDocument>(name));
	g_xmlDocument = g_documents.back().get();
	return g_xmlDocument;
}

uintptr_t XmlHandle(TiXmlElement *element)
{
	uintptr_t handle = reinterpret_cast<uintptr_t>(element->GetUserData());
	if (handle)
		return handle;
	handle = g_nextHandle;
	g_liveElements.emplace(handle, element);
	g_nextHandle++;
	// NOLINTNEXTLINE(performance-no-int-to-ptr): the handle is a number kept there, never dereferenced
	element->SetUserData(reinterpret_cast<void *>(handle));
	return handle;
}

TiXmlElement *XmlElementOfHandle(uintptr_t handle)
{
	auto found = g_liveElements.find(handle);
	return found == g_liveElements.end() ? nullptr : found->second;
}

void DestroyXmlElement(TiXmlElement *element)
{
	// Iterative: the subtree may be as deep as a document may nest.
	for (const TiXmlNode *node = element; node; node = NextInSubtree(node, element))
	{
		if (node->ToElement())
			g_liveElements.erase(reinterpret_cast<uintptr_t>(node->GetUserData()));
	}
	TiXmlNode *parent = element->Parent();
	if (parent)
		parent->RemoveChild(element);
	else
		delete element;
}

size_t XmlElementDepth(const TiXmlElement *element)
{
	size_t depth = 0;
	for (const TiXmlNode *node = element; node && node->ToElement(); node = node->Parent())
		depth++;
	return depth;
}
