// The indexing a history store does apart from its callers, each on a
// thread and a connection of its own: the piece index of a file made before
// it (PieceIndexBuild), and the records the store's writes left out of the
// indexes (IndexCatchUp). WriterTurn is how a write of this process makes
// both give way while it holds the store's write lock. The file's layout
// they share with the store is in history_layout.h.
#pragma once

#include <chrono>
#include <memory>
#include <string>

// Adds the records of a file made before the piece index to that index, on
// a thread and a connection of its own, so that opening the file waits for
// none of it. It goes in steps of a bounded number of records, each its own
// transaction, in identity order, noting how far it got (pieces_done) in the
// same transaction, with a pause after each as long as the step (at least
// 100 ms: longer than the longest sleep of SQLite's busy wait, so a writer
// in this or another process waiting on the build gets the file in the
// pause, having waited one step at most), and a build stopped by a close
// goes on from there at the next open. Another process's build of the same
// file takes turns with this one step by step. Each step holds the store's
// lock file shared, as every call does, and the build stops when the file
// at the path is no longer the one it opened (set aside after damage: the
// fresh store needs no build), at damage, or after repeated failures.
class PieceIndexBuild {
public:
    explicit PieceIndexBuild(const std::string& path);
    ~PieceIndexBuild();
    PieceIndexBuild(const PieceIndexBuild&) = delete;
    PieceIndexBuild& operator=(const PieceIndexBuild&) = delete;

private:
    class Run;
    std::unique_ptr<Run> m_run;
};

// Adds to the indexes the records their writer left out (index_pending:
// large bodies, and what a transaction brought past its share), on a thread
// of its own and a connection of its own, reading and making texts at low
// priority, so that neither reading messages nor storing them waits for it. Its backlog is the list
// in the store: it grows with what is written, never in memory, and it is
// taken up again from there at the next open when the program ended before
// it was done, so no record stays out of the indexes. It goes in steps of a
// bounded number of bytes (at least one record): the step's bodies are read
// a piece at a time and their index texts made without the write lock, then
// written in transactions that take the records off the list.
//
// Nothing in the list is trusted but its identities: a step's size is the
// records' own, a row naming no record is taken off the list, and a record
// the indexes hold already (asked of each index by its first term) is not
// added again, so a record is indexed at most once whatever the list holds.
//
// A writer of this process that comes meanwhile stops that write (its
// tokenizer gives up within a few thousand characters, and the transaction
// is rolled back), and the write starts again from the texts already made
// when no writer is left; after a few such stops in a row the step is let
// to end and the writers wait for it, so a trickle of writes never keeps a
// record out of the indexes for good. Writers of another process wait for
// one write at most, helped by a pause after each. A step that failed (a
// full disk, a lock held elsewhere) keeps its texts and is tried again after
// a pause that doubles with each failure up to kLongestPause: the catch-up
// goes on by itself once the cause is gone.
//
// A transaction adds at most kPieceBytes of searchable text (at least one
// record); a record whose text is larger goes in overlapping pieces, each
// an index row of its own (see kFirstPart), one transaction each, so the
// write lock is held for a fraction of a second whatever a body's size. A
// writer of another process waits for one such transaction at most (past
// SQLite's busy wait it tries again: see kBusyTries), and opens and reads
// never wait for it. A close interrupts whatever it
// does, reading a body included. Until its record is added, a search does
// not find it; the record itself is stored and read as any other.
// Each step holds the store's lock file shared, as every call does, and the
// catch-up stops when the file at the path is no longer the one it opened.
//
// The steps run on the catch-up's thread, or on the thread of a caller that
// waits for them (catchUpHere), one at a time.
class IndexCatchUp {
public:
    explicit IndexCatchUp(const std::string& path);
    ~IndexCatchUp();
    IndexCatchUp(const IndexCatchUp&) = delete;
    IndexCatchUp& operator=(const IndexCatchUp&) = delete;

    // More records were left out: look at the list again.
    void wake();
    // Does the catch-up's steps on the calling thread, at its priority,
    // until the list is found empty, the catch-up cannot go on (the file
    // was set aside or is damaged) or `quiet` passes without a step that
    // added something; true when the list was found empty. A failed step
    // is tried again after the pause the catch-up's thread would take.
    bool catchUpHere(std::chrono::milliseconds quiet);

private:
    class Run;
    std::unique_ptr<Run> m_run;
};

// A test's view of a close: when set, `stopped` is called on the closing
// thread once a close has told its catch-up to stop (the read in hand then
// ends within a piece of a body) and before it waits for the catch-up's
// thread, so a test can count what the catch-up still does from then on.
// The program never sets it; unset (nullptr, the default) it costs a close
// one load of a pointer. Set it only while no close is on its way.
void SetIndexCatchUpStopSeen(void (*stopped)());

// A test's count of the catch-up's work: when set, `walked` is called on the
// catch-up's (or its caller's) thread after each whole walk of the key index
// that maps the keys of records listed outside their second's span. The
// program never sets it. Set it only while no catch-up runs.
void SetIndexCatchUpKeysWalked(void (*walked)());

// One write of this process with the store's write lock: the index
// catch-up gives way for its length.
struct WriterTurn {
    WriterTurn();
    ~WriterTurn();
    WriterTurn(const WriterTurn&) = delete;
    WriterTurn& operator=(const WriterTurn&) = delete;
};
