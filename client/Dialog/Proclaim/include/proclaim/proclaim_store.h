// ProclaimDB.xml: the ids of the announcements the user has read, in the
// personal folder. The document's root is "data"; every read mark appends
// one "ID" element whose text is the announcement id. Marks are never
// removed and an id may stand more than once (paging in the viewer marks
// again).
//
// Every append rewrites the whole file through a temporary file and a
// rename, so a crash never leaves half a file. A file that exists but cannot
// be read as a store is moved aside under a new name before an empty store
// takes its place, so earlier marks are never thrown away; when it cannot
// be moved aside, the store works in memory and never writes over it.
// The document lives in the program's own XML library, which is always at
// hand: there is no "document cannot be made" case to report to the user
// (Windows makes MSXML's "DOMDocument" and may show
// "无法创建DOMDocument对象，请检查是否安装了MS XML Parser 运行库!").
// UI thread.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <vector>

class ProclaimStore {
public:
    // An empty path means ProclaimDB.xml in the personal folder.
    explicit ProclaimStore(std::wstring path = {});

    // Reads the file, or makes a new empty store and writes it at once.
    // True when the store has a root afterwards.
    bool Load();
    bool IsLoaded() const { return !m_root.empty(); }
    // Whether an "ID" element holds exactly this id. Loads first when the
    // store has no root yet.
    bool IsRead(const std::wstring& id);
    // Appends a mark and writes the file. False when there is no root or
    // the file could not be written (the mark then stays in memory).
    bool MarkRead(const std::wstring& id);
    // Every mark in file order.
    std::vector<std::wstring> Marks() const;

    const std::wstring& Path() const { return m_path; }
    // Where a damaged file was moved; empty when none was.
    const std::string& KeptAside() const { return m_keptAside; }

private:
    bool Save();

    std::wstring m_path;
    std::unique_ptr<pugi::xml_document> m_document;
    pugi::xml_node m_root;
    std::string m_keptAside;
    bool m_writable = true;
};
