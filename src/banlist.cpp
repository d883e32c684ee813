// The ban list in server_bans.xml: one empty element per address under
// "BanInformation". An address is no XML name, so the file reads back as
// unknown nodes whose value is "ADDRESS /"; printed again they give the same
// line, and the file keeps its form across loads and saves.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <tinyxml.h>

#include "log.h"
#include "netgame.h"
#include "scripttables/XMLLoad.h"

namespace
{

const char *const kBanFile = "server_bans.xml";
const char *const kBanTempFile = "server_bans.xml.tmp";
const char *const kRootName = "BanInformation";
const size_t kMinBanText = 7;
const size_t kMaxBanText = 15;

// 7 to 15 of digits, '.' and '*': anything else could break the file or ban
// what nobody meant.
bool IsBanText(const char *text)
{
	if (!text)
		return false;
	size_t length = std::strlen(text);
	if (length < kMinBanText || length > kMaxBanText)
		return false;
	for (const char *c = text; *c; c++)
		if (!(*c >= '0' && *c <= '9') && *c != '.' && *c != '*')
			return false;
	return true;
}

bool FileExists(const char *name)
{
	struct stat info;
	return stat(name, &info) == 0;
}

// Printed alike, two documents hold the same nodes.
bool SamePrint(const TiXmlDocument &a, const TiXmlDocument &b)
{
	TiXmlPrinter printedA, printedB;
	a.Accept(&printedA);
	b.Accept(&printedB);
	return printedA.Str() == printedB.Str();
}

// The file as a document with its root, created in memory when it has none.
// saveable is false when the file holds something that does not parse:
// saving would drop every entry past the fault. The entries before a fault
// still count. Only a file within the XML table's bounds reaches TinyXML,
// which parses by recursion (a deeply nested file would overflow the stack)
// and in time that grows with the square of an element's attributes.
struct CBanFile
{
	TiXmlDocument document;
	TiXmlElement *root;
	bool saveable;

	CBanFile() : document(kBanFile)
	{
		std::string text;
		bool inBounds = ReadXmlWithinBounds(kBanFile, text);
		if (inBounds)
			document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
		bool loaded = inBounds && !document.Error();
		saveable = loaded || !FileExists(kBanFile) || document.ErrorId() == TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY;
		root = document.FirstChildElement();
		if (!root)
		{
			root = new TiXmlElement(kRootName);
			document.LinkEndChild(root);
		}
	}

	TiXmlNode *Find(const char *address)
	{
		std::string key = std::string(address) + " /";
		return root->FirstChild(key.c_str());
	}

	// Written beside the file and renamed over it: a crash mid-write leaves
	// the old file whole.
	void Save()
	{
		if (!saveable)
		{
			// The bounds refuse a file without a parse error of their own.
			const char *reason = document.Error() ? document.ErrorDesc()
			                                      : "unreadable, too large, too deep or with too many attributes "
			                                        "on one element";
			LogPrintf(true, "%s could not be read (%s); it was left unchanged.", kBanFile, reason);
			return;
		}
		std::FILE *file = std::fopen(kBanTempFile, "w");
		if (!file)
			return;
		bool written = document.SaveFile(file) && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
		written = std::fclose(file) == 0 && written;
		// TinyXML does not always print what it parses back (a byte that is
		// no UTF-8 in a quoted value may swallow the rest of the file): a file
		// that would not load as the same tree never replaces one that did.
		TiXmlDocument check;
		if (written && !(LoadXmlDocument(check, kBanTempFile) && SamePrint(document, check)))
		{
			LogPrintf(true, "%s would not read back after the change; it was left unchanged.", kBanFile);
			written = false;
		}
		if (!written || std::rename(kBanTempFile, kBanFile) != 0)
			std::remove(kBanTempFile);
	}
};

} // namespace

void CNetGame::LoadBanList()
{
	rakPeer->ClearBanList();
	CBanFile file;
	for (const TiXmlNode *node = file.root->FirstChild(); node; node = node->NextSibling())
	{
		std::string value = node->ValueStr();
		std::string address = value.substr(0, value.find(' '));
		// Comments, hand-written elements and broken lines are no bans.
		if (IsBanText(address.c_str()))
			rakPeer->AddToBanList(address.c_str(), 0);
	}
}

void CNetGame::BanIP(const char *address)
{
	if (!IsBanText(address) || rakPeer->IsBanned(address))
		return;
	rakPeer->AddToBanList(address, 0);
	CBanFile file;
	if (file.Find(address))
		return;
	file.root->LinkEndChild(new TiXmlElement(address));
	file.Save();
}

void CNetGame::UnbanIP(const char *address)
{
	if (!IsBanText(address) || !rakPeer->IsBanned(address))
		return;
	rakPeer->RemoveFromBanList(address);
	CBanFile file;
	TiXmlNode *entry = file.Find(address);
	if (!entry)
		return;
	file.root->RemoveChild(entry);
	file.Save();
}
