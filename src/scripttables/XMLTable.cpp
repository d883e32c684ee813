// The script table XML over TinyXML. Every function checks its argument
// count, its node handle and its texts first and, when one is wrong, gives
// its bad-argument answer (no result, nil or 0) and does nothing.
#include "scripttables/XMLTable.h"

#include <tinyxml.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "LUA/ScriptArgs.h"
#include "log.h"
#include "scripttables/XMLHandles.h"
#include "scripttables/XMLLoad.h"

namespace
{

// The longest path, root name, attribute name or value, title or text.
const size_t kMaxText = 100;

// The bad-argument answers.
int NoResult(lua_State *)
{
	return Script::NO_RESULT;
}

int Nil(lua_State *L)
{
	return Script::ReturnNil(L);
}

int Zero(lua_State *L)
{
	return Script::ReturnNumber(L, 0);
}

// A text argument (a string, or a number as text) of at most limit
// characters; null otherwise.
const char *TextArg(lua_State *L, int index, size_t limit = SIZE_MAX)
{
	size_t length = 0;
	const char *text = Script::ToText(L, index, &length);
	return text && length <= limit ? text : nullptr;
}

// A path or root name: not empty, at most kMaxText characters.
const char *NameArg(lua_State *L, int index)
{
	const char *text = TextArg(L, index, kMaxText);
	return text && *text ? text : nullptr;
}

// The live element of a call with exactly count arguments whose first is a
// node handle; null for another count or anything but a live handle.
TiXmlElement *NodeCall(lua_State *L, int count)
{
	if (Script::ArgCount(L) != count || lua_type(L, 1) != LUA_TLIGHTUSERDATA)
		return nullptr;
	return XmlElementOfHandle(reinterpret_cast<uintptr_t>(lua_touserdata(L, 1)));
}

int ReturnHandle(lua_State *L, TiXmlElement *element)
{
	if (!element)
		return Script::ReturnNil(L);
	// NOLINTNEXTLINE(performance-no-int-to-ptr): the handle is a number that scripts hold, never dereferenced
	lua_pushlightuserdata(L, reinterpret_cast<void *>(XmlHandle(element)));
	return 1;
}

int ReturnTextOrNil(lua_State *L, const char *text)
{
	return text ? Script::ReturnText(L, text) : Script::ReturnNil(L);
}

// Truncated toward zero; outside the 32-bit signed range (and NaN) the
// smallest 32-bit value.
int AttributeInteger(double value)
{
	double whole = std::trunc(value);
	if (!(whole >= -2147483648.0 && whole <= 2147483647.0))
		return INT32_MIN;
	return int(whole);
}

// XML.createFile(path, rootName) -> the new root's handle
int xml_createFile(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::ReturnNil(L);
	const char *path = NameArg(L, 1);
	const char *rootName = NameArg(L, 2);
	if (!path || !rootName)
		return Script::ReturnNil(L);
	TiXmlDocument *document = NewXmlDocument(path);
	document->LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
	TiXmlElement *root = new TiXmlElement(rootName);
	document->LinkEndChild(root);
	return ReturnHandle(L, root);
}

// XML.saveFile(node): writes the node's document under its own name
int xml_saveFile(lua_State *L)
{
	TiXmlElement *node = NodeCall(L, 1);
	if (!node)
		return Script::NO_RESULT;
	if (TiXmlDocument *document = node->GetDocument())
		document->SaveFile();
	return Script::YIELD_LAST;
}

// XML.loadFile(path) -> the root's handle, or nil
int xml_loadFile(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::ReturnNil(L);
	const char *path = NameArg(L, 1);
	if (!path)
		return Script::ReturnNil(L);
	TiXmlDocument *document = NewXmlDocument(path);
	if (!LoadXmlDocument(*document, path))
		return Script::ReturnNil(L);
	return ReturnHandle(L, document->RootElement());
}

// XML.copyFile(node, path): writes the node's document under path; the
// document keeps its own name
int xml_copyFile(lua_State *L)
{
	TiXmlElement *node = NodeCall(L, 2);
	const char *path = node ? NameArg(L, 2) : nullptr;
	if (!path)
		return Script::ReturnNil(L);
	if (TiXmlDocument *document = node->GetDocument())
		document->SaveFile(path);
	return Script::YIELD_LAST;
}

// XML.destroyNode(node): deletes the element and everything below it
int xml_destroyNode(lua_State *L)
{
	TiXmlElement *node = NodeCall(L, 1);
	if (!node)
		return Script::NO_RESULT;
	DestroyXmlElement(node);
	return Script::YIELD_LAST;
}

// XML.createNode(node, name) -> the new last child's handle
int xml_createNode(lua_State *L)
{
	TiXmlElement *node = NodeCall(L, 2);
	const char *name = node ? TextArg(L, 2) : nullptr;
	// Deeper trees could not be saved, loaded or deleted safely.
	if (!name || XmlElementDepth(node) >= kXmlMaxDepth)
		return Script::NO_RESULT;
	TiXmlElement *child = new TiXmlElement(name);
	node->LinkEndChild(child);
	return ReturnHandle(L, child);
}

// XML.setNodeStringAttribute(node, name, value)
int xml_setNodeStringAttribute(lua_State *L)
{
	TiXmlElement *node = NodeCall(L, 3);
	const char *name = node ? TextArg(L, 2, kMaxText) : nullptr;
	const char *value = name ? TextArg(L, 3, kMaxText) : nullptr;
	if (!value)
		return Script::NO_RESULT;
	node->SetAttribute(name, value);
	return Script::YIELD_LAST;
}

// XML.setNodeFloatAttribute(node, name, value): written with six decimals
int xml_setNodeFloatAttribute(lua_State *L)
{
	TiXmlElement *node = NodeCall(L, 3);
	const char *name = node ? TextArg(L, 2, kMaxText) : nullptr;
	if (!name)
		return Script::NO_RESULT;
	char text[512]; // the longest "%f" of a double has 317 characters
	std::snprintf(text, sizeof(text), "%f", Script::ToDouble(L, 3));
	node->SetAttribute(name, text);
	return Script::YIELD_LAST;
}

// XML.setNodeIntegerAttribute(node, name, value)
int xml_setNodeIntegerAttribute(lua_State *L)
{
	TiXmlElement *node = NodeCall(L, 3);
	const char *name = node ? TextArg(L, 2, kMaxText) : nullptr;
	if (!name)
		return Script::NO_RESULT;
	node->SetAttribute(name, AttributeInteger(Script::ToDouble(L, 3)));
	return Script::YIELD_LAST;
}

// XML.setNodeTitle(node, title): renames the element
int xml_setNodeTitle(lua_State *L)
{
	TiXmlElement *node = NodeCall(L, 2);
	const char *title = node ? TextArg(L, 2, kMaxText) : nullptr;
	if (!title)
		return Script::NO_RESULT;
	node->SetValue(title);
	return Script::YIELD_LAST;
}

// XML.setNodeValue(node, text): appends a text child; earlier text stays
int xml_setNodeValue(lua_State *L)
{
	TiXmlElement *node = NodeCall(L, 2);
	const char *text = node ? TextArg(L, 2, kMaxText) : nullptr;
	if (!text)
		return Script::NO_RESULT;
	node->LinkEndChild(new TiXmlText(text));
	return Script::YIELD_LAST;
}

// XML.getNodeValue(node) -> the first child's text, or nil when the first
// child is not text
int xml_getNodeValue(lua_State *L)
{
	TiXmlElement *node = NodeCall(L, 1);
	if (!node)
		return Script::NO_RESULT;
	return ReturnTextOrNil(L, node->GetText());
}

// XML.getLoadedRootNode() -> the current document's root's handle, or nil
int xml_getLoadedRootNode(lua_State *L)
{
	if (Script::ArgCount(L) != 0)
		return Script::NO_RESULT;
	return ReturnHandle(L, g_xmlDocument ? g_xmlDocument->RootElement() : nullptr);
}

// XML.getNode(node, name) -> the first child element of that name, or nil
int xml_getNode(lua_State *L)
{
	TiXmlElement *node = NodeCall(L, 2);
	const char *name = node ? TextArg(L, 2) : nullptr;
	if (!name)
		return Script::NO_RESULT;
	return ReturnHandle(L, node->FirstChildElement(name));
}

// XML.getParentNode(node) -> the parent element, or nil for a root
int xml_getParentNode(lua_State *L)
{
	TiXmlElement *node = NodeCall(L, 1);
	if (!node)
		return Script::NO_RESULT;
	TiXmlNode *parent = node->Parent();
	return ReturnHandle(L, parent ? parent->ToElement() : nullptr);
}

// XML.getNodeAttribute(node, name) -> the attribute's text, or nil
int xml_getNodeAttribute(lua_State *L)
{
	TiXmlElement *node = NodeCall(L, 2);
	const char *name = node ? TextArg(L, 2) : nullptr;
	if (!name)
		return Script::NO_RESULT;
	return ReturnTextOrNil(L, node->Attribute(name));
}

// XML.getNodeTitle(node) -> the element's name
int xml_getNodeTitle(lua_State *L)
{
	TiXmlElement *node = NodeCall(L, 1);
	if (!node)
		return Script::NO_RESULT;
	return Script::ReturnText(L, node->Value());
}

// XML.fileExists(path) -> 1 when the file can be opened for reading, else 0
int xml_fileExists(lua_State *L)
{
	const char *path = Script::ArgCount(L) == 1 ? TextArg(L, 1) : nullptr;
	if (!path || !*path)
		return Script::ReturnNumber(L, 0);
	FILE *file = std::fopen(path, "rb");
	if (file)
		std::fclose(file);
	return Script::ReturnNumber(L, file ? 1 : 0);
}

// XML.removeAttribute(node, name)
int xml_removeAttribute(lua_State *L)
{
	TiXmlElement *node = NodeCall(L, 2);
	const char *name = node ? TextArg(L, 2, kMaxText) : nullptr;
	if (!name)
		return Script::NO_RESULT;
	node->RemoveAttribute(name);
	return Script::YIELD_LAST;
}

// No C++ exception may reach the script engine: a call that runs out of
// memory gives its bad-argument answer.
template <lua_CFunction Binding, int (*Refuse)(lua_State *)> int Guarded(lua_State *L)
{
	try
	{
		return Binding(L);
	}
	catch (const std::exception &e)
	{
		LogPrintf(true, "[XML] call failed: %s", e.what());
		return Refuse(L);
	}
}

} // namespace

const luaL_Reg g_xmlFunctions[] = {
    {"createFile", Guarded<xml_createFile, Nil>},
    {"saveFile", Guarded<xml_saveFile, NoResult>},
    {"loadFile", Guarded<xml_loadFile, Nil>},
    {"copyFile", Guarded<xml_copyFile, Nil>},
    {"destroyNode", Guarded<xml_destroyNode, NoResult>},
    {"createNode", Guarded<xml_createNode, NoResult>},
    {"setNodeStringAttribute", Guarded<xml_setNodeStringAttribute, NoResult>},
    {"setNodeFloatAttribute", Guarded<xml_setNodeFloatAttribute, NoResult>},
    {"setNodeIntegerAttribute", Guarded<xml_setNodeIntegerAttribute, NoResult>},
    {"setNodeTitle", Guarded<xml_setNodeTitle, NoResult>},
    {"setNodeValue", Guarded<xml_setNodeValue, NoResult>},
    {"getNodeValue", Guarded<xml_getNodeValue, NoResult>},
    {"getLoadedRootNode", Guarded<xml_getLoadedRootNode, NoResult>},
    {"getNode", Guarded<xml_getNode, NoResult>},
    {"getParentNode", Guarded<xml_getParentNode, NoResult>},
    {"getNodeAttribute", Guarded<xml_getNodeAttribute, NoResult>},
    {"getNodeTitle", Guarded<xml_getNodeTitle, NoResult>},
    {"fileExists", Guarded<xml_fileExists, Zero>},
    {"removeAttribute", Guarded<xml_removeAttribute, NoResult>},
    {nullptr, nullptr},
};
