#ifndef YOX_SCRIPTTABLES_XMLTABLE_H
#define YOX_SCRIPTTABLES_XMLTABLE_H

// The script table XML: documents, elements held through handles, their
// attributes, titles and texts, loading, saving and copying files.

#include <lua.hpp>

// The functions of the global table XML, ended by {nullptr, nullptr}.
extern const luaL_Reg g_xmlFunctions[];

#endif
