// What a connection to a history store needs to read and write its indexes:
// the tokenizers their CREATE statements name (ovikshort, ovikgram,
// ovikpiece), searchable_text() and pieces_in_place(). The store registers
// them on each connection it opens; another connection to a store file
// (a check of the file's indexes) needs them too.
#pragma once

#include <atomic>

struct sqlite3;

// False when one of them cannot be registered. With `stop`, a tokenizer
// reading a document gives up (SQLITE_INTERRUPT) soon after it is set: a
// connection whose long index write must yield to others. With `giveUp`,
// searchable_text() fails (SQLITE_INTERRUPT) soon after it is set: a
// connection closing while it reads bodies of megabytes.
bool RegisterHistoryTextIndex(sqlite3* db, const std::atomic<bool>* stop = nullptr,
                              const std::atomic<bool>* giveUp = nullptr);
