// Handles: the signed 32-bit names of engine objects, and the one table scheme that every
// kind (graphs, sounds, fonts, music, software sounds, ...) uses to issue, check and
// release them.
//
//   handle = slot | ((check | (type << 11)) << 16)
//   bit 31 always 0, type in bits 27-30, check value 0..2047 in bits 16-26, slot in 0-15.
//   -1 means no object or failure.
//
// Who calls what:
// - Each kind's area defines one table for the whole run, e.g. in Graphics.cpp:
//     struct GraphRecord { HandleRecord header; ...kind fields... };
//     HandleTable g_graphTable(kHandleGraph, sizeof(GraphRecord), ReleaseGraphRecord);
//   The record starts with HandleRecord; the table allocates it zero-filled from the
//   tracked allocator (recording the caller's source file and line) and owns it.
// - The kind's add operation (LoadGraph..., AddSoundData, AddMusicData,
//   CreateFontToHandle) calls AddHandle, or AddHandleAs / AddHandleAt to put a record
//   back under a handle it already gave out (a sound rebuilt as a stream sound, fonts
//   re-created after a graphics restart).
// - Every operation taking a handle calls LookupHandle (or LookupRecord<T>) first and
//   returns -1 on null.
// - The kind's delete operation calls DeleteHandle, which runs the table's release
//   function (the kind's own clean-up of what the record owns), sets the holder's
//   deleted flag, frees the record and updates the count and the end mark.
// - The kind's delete-all operation calls DeleteAllHandles, optionally with the kind's
//   public delete so that its locking and logging apply to every record.
// - An area that keeps a handle of another kind (the on-screen log's font) registers an
//   int flag with SetHandleDeletedFlag; the flag turns 1 when that object is deleted.
//
// Tables have no lock: graph, font and music tables are used from the main thread; the
// sound area holds its own lock around every call on the sound and software-sound tables.
// A full table or a failed record allocation logs the kind's message and returns -1, or
// ends the process through ExitWithMessage for the kinds that cannot go on without it
// (graphs, software images, shaders, vertex and index buffers).
#pragma once
#include <cstddef>

enum HandleType {
  kHandleGraph = 1,
  kHandleSound = 2,
  kHandleMovie = 3,
  kHandleFont = 4,
  kHandleMask = 5,
  kHandleNetwork = 6,
  kHandleKeyInput = 7,
  kHandleMusic = 8,
  kHandleLight = 9,
  kHandleModel = 10,
  kHandleSoftImage = 11,
  kHandleShader = 12,
  kHandleSoftSound = 13,
  kHandleVertexBuffer = 14,
  kHandleIndexBuffer = 15,
};

// The first fields of every kind's record.
struct HandleRecord {
  int check;          // check value the record was issued with
  int handle;         // its own handle
  int* deletedFlag;   // set to 1 when the record is deleted, when a holder registered one
};

struct HandleTable {
  // type selects the capacity, the end-mark and bit-15 rules and the messages of the kind.
  // release (may be null) frees what a record owns before the record itself goes.
  HandleTable(int type, size_t recordSize, void (*release)(HandleRecord* record) = nullptr);
  ~HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  int type;
  int capacity;
  size_t recordSize;
  void (*release)(HandleRecord* record);
  HandleRecord** slots = nullptr;  // capacity entries, made at the first add
  int count = 0;                   // live records
  int endMark = 0;                 // one past the highest slot in use (fonts: unused, 0)
  int nextCheck = 0;               // check value for the next new record, 0..2047
};

// Packs a handle; the inverse of HandleSlot / HandleCheck / HandleTypeOf.
constexpr int MakeHandle(int type, int slot, int check) {
  return slot | ((check | (type << 11)) << 16);
}
constexpr int HandleSlot(int handle) { return handle & 0xFFFF; }
constexpr int HandleCheck(int handle) { return (handle >> 16) & 0x7FF; }
constexpr int HandleTypeOf(int handle) { return (handle >> 27) & 0xF; }

// Adds an empty record in the next slot; its handle, or -1 when the table is full or the
// record cannot be allocated (fatal kinds do not return then).
int AddHandle(HandleTable* table, const char* file = __builtin_FILE(), int line = __builtin_LINE());
// Puts a new record under a handle given out earlier (its slot must be empty): the handle
// keeps its check value and is returned. -1 asks for a new handle as AddHandle does.
int AddHandleAs(HandleTable* table, int handle, const char* file = __builtin_FILE(),
                int line = __builtin_LINE());
// Puts a new record into the given empty slot, with the given check value or (-1) a new
// one; -1 as slot lets the table choose. For kinds whose callers pick slots (fonts).
int AddHandleAt(HandleTable* table, int slot, int check, const char* file = __builtin_FILE(),
                int line = __builtin_LINE());

// The record of a valid handle, or null. Constant time.
HandleRecord* LookupHandle(const HandleTable* table, int handle);
template <typename Record>
Record* LookupRecord(const HandleTable* table, int handle) {
  return reinterpret_cast<Record*>(LookupHandle(table, handle));
}
// The record in a slot whatever its check value (walks over the table), or null.
HandleRecord* HandleRecordAt(const HandleTable* table, int slot);

// 0, or -1 when the handle is not valid.
int DeleteHandle(HandleTable* table, int handle);
// Deletes every record, in slot order up to the end mark (fonts: every slot), through
// deleteOne when given (the kind's public delete), else through DeleteHandle.
int DeleteAllHandles(HandleTable* table, int (*deleteOne)(int handle) = nullptr);
// Registers a holder's flag (null removes it); 0, or -1 when the handle is not valid.
int SetHandleDeletedFlag(HandleTable* table, int handle, int* flag);
