#include "scripttables/XMLLoad.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// TinyXML keeps its scanning helpers protected; this subclass, never
// instantiated, lends them to the depth scan so that the scan reads the text
// exactly as the parser will.
struct TinyXmlReader : TiXmlBase
{
	using TiXmlBase::IsAlpha;
	using TiXmlBase::ReadName;
	using TiXmlBase::SkipWhiteSpace;
	using TiXmlBase::StringEqual;
};

// TinyXML asserts on a null position; a failed step is null here.
const char *Skip(const char *p, TiXmlEncoding encoding)
{
	return p ? TinyXmlReader::SkipWhiteSpace(p, encoding) : nullptr;
}

enum class NodeKind
{
	None,
	Declaration,
	Comment,
	CData,
	Unknown,
	Element,
};

// What the parser makes of the node that starts at p (TiXmlNode::Identify).
NodeKind Identify(const char *p, TiXmlEncoding encoding)
{
	p = Skip(p, encoding);
	if (!p || *p != '<')
		return NodeKind::None;
	if (TinyXmlReader::StringEqual(p, "<?xml", true, encoding))
		return NodeKind::Declaration;
	if (TinyXmlReader::StringEqual(p, "<!--", false, encoding))
		return NodeKind::Comment;
	if (TinyXmlReader::StringEqual(p, "<![CDATA[", false, encoding))
		return NodeKind::CData;
	if (TinyXmlReader::StringEqual(p, "<!", false, encoding))
		return NodeKind::Unknown;
	if (TinyXmlReader::IsAlpha(static_cast<unsigned char>(p[1]), encoding) || p[1] == '_')
		return NodeKind::Element;
	return NodeKind::Unknown;
}

// The encoding that a declaration at the top level sets for the rest.
TiXmlEncoding DeclaredEncoding(const TiXmlDeclaration &declaration)
{
	const char *name = declaration.Encoding();
	if (!*name || TinyXmlReader::StringEqual(name, "UTF-8", true, TIXML_ENCODING_UNKNOWN) ||
	    TinyXmlReader::StringEqual(name, "UTF8", true, TIXML_ENCODING_UNKNOWN))
		return TIXML_ENCODING_UTF8;
	return TIXML_ENCODING_LEGACY;
}

// A node that holds no elements, read by TinyXML's own parser for it; where
// it ends, or null where the parser fails.
const char *SkipLeaf(NodeKind kind, const char *p, TiXmlEncoding &encoding, bool topLevel)
{
	if (kind == NodeKind::Declaration)
	{
		TiXmlDeclaration declaration;
		p = declaration.Parse(p, nullptr, encoding);
		if (topLevel && encoding == TIXML_ENCODING_UNKNOWN)
			encoding = DeclaredEncoding(declaration);
		return p;
	}
	if (kind == NodeKind::Comment)
		return TiXmlComment().Parse(p, nullptr, encoding);
	if (kind == NodeKind::CData)
	{
		TiXmlText text("");
		text.SetCDATA(true);
		return text.Parse(p, nullptr, encoding);
	}
	return TiXmlUnknown().Parse(p, nullptr, encoding);
}

// An element's start tag as TiXmlElement::Parse reads it: null where the
// parser fails, else just past it; opened when it ends in '>' (content
// follows) rather than "/>". attributes is the number of attributes that the
// parser reads from the tag, one more where it fails on the last; counting
// stops once it passes limit.
const char *SkipStartTag(const char *p, TiXmlEncoding encoding, bool &opened, size_t &attributes, size_t limit)
{
	opened = false;
	attributes = 0;
	p = Skip(p, encoding);
	p = Skip(p + 1, encoding);
	std::string name;
	p = p ? TinyXmlReader::ReadName(p, &name, encoding) : nullptr;
	while (p && *p)
	{
		p = Skip(p, encoding);
		if (!p || !*p)
			return nullptr;
		if (*p == '/')
			return p[1] == '>' ? p + 2 : nullptr;
		if (*p == '>')
		{
			opened = true;
			return p + 1;
		}
		if (++attributes > limit)
			return nullptr;
		p = TiXmlAttribute().Parse(p, nullptr, encoding);
	}
	return nullptr;
}

// An end tag "</name>" with blanks allowed before the '>'; null where it is
// not one. The name is not compared: where it differs the parser stops, and
// going on can only count more.
const char *SkipEndTag(const char *p, TiXmlEncoding encoding)
{
	std::string name;
	p = Skip(TinyXmlReader::ReadName(p + 2, &name, encoding), encoding);
	if (!p || *p != '>')
		return nullptr;
	return p + 1;
}

// Everything up to the first zero byte, with CR LF and lone CR as LF (what
// TiXmlDocument::LoadFile hands its parser), then zero bytes enough that a
// multi-byte character cut off at the end cannot step the parser past them.
std::string ParserText(const std::string &file)
{
	std::string text;
	text.reserve(file.size() + 4);
	for (size_t i = 0; i < file.size() && file[i]; i++)
	{
		if (file[i] != '\r')
			text += file[i];
		else
		{
			text += '\n';
			if (i + 1 < file.size() && file[i + 1] == '\n')
				i++;
		}
	}
	text.append(4, '\0');
	return text;
}

// The whole file, unless it cannot be read or is over the size bound.
bool ReadBounded(const char *path, std::string &out)
{
	FILE *file = std::fopen(path, "rb");
	if (!file)
		return false;
	const size_t chunk = 64 * 1024;
	bool ok = true;
	out.clear();
	while (ok)
	{
		size_t used = out.size();
		out.resize(used + chunk);
		size_t got = std::fread(&out[used], 1, chunk, file);
		out.resize(used + got);
		if (out.size() > kXmlMaxFileSize)
			ok = false;
		if (got < chunk)
			break;
	}
	if (std::ferror(file))
		ok = false;
	std::fclose(file);
	return ok;
}

} // namespace

XmlExtent MeasureXml(const char *text, size_t depthLimit, size_t attributeLimit)
{
	TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN;
	const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
	if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
		encoding = TIXML_ENCODING_UTF8;
	size_t depth = 0; // elements whose content is being read
	XmlExtent extent = {0, 0};
	const char *p = Skip(text, encoding);
	while (p && *p && extent.depth <= depthLimit && extent.attributes <= attributeLimit)
	{
		if (depth > 0 && *p != '<')
			p = TiXmlText("").Parse(p, nullptr, encoding);
		else if (depth > 0 && TinyXmlReader::StringEqual(p, "</", false, encoding))
		{
			p = SkipEndTag(p, encoding);
			depth--;
		}
		else
		{
			NodeKind kind = Identify(p, encoding);
			if (kind == NodeKind::None) // text at the top level ends the parse
				break;
			if (kind != NodeKind::Element)
				p = SkipLeaf(kind, p, encoding, depth == 0);
			else
			{
				extent.depth = std::max(extent.depth, depth + 1);
				bool opened = false;
				size_t attributes = 0;
				p = SkipStartTag(p, encoding, opened, attributes, attributeLimit);
				extent.attributes = std::max(extent.attributes, attributes);
				if (opened)
					depth++;
			}
		}
		p = Skip(p, encoding);
	}
	return extent;
}

size_t XmlNestingDepth(const char *text, size_t limit)
{
	return MeasureXml(text, limit, SIZE_MAX).depth;
}

size_t XmlMostAttributes(const char *text, size_t limit)
{
	return MeasureXml(text, SIZE_MAX, limit).attributes;
}

bool ReadXmlWithinBounds(const char *path, std::string &text)
{
	std::string file;
	if (!ReadBounded(path, file))
		return false;
	text = ParserText(file);
	XmlExtent extent = MeasureXml(text.c_str(), kXmlMaxDepth, kXmlMaxAttributes);
	return extent.depth <= kXmlMaxDepth && extent.attributes <= kXmlMaxAttributes;
}

bool LoadXmlDocument(TiXmlDocument &document, const char *path)
{
	std::string text;
	if (!ReadXmlWithinBounds(path, text))
		return false;
	document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
	if (!document.Error())
		return true;
	document.Clear();
	return false;
}
