#pragma once

// The test double of WinSCard (winscard.dll) that the Windows check loads in place of the
// system's: what its calls answer is set through these functions, and every call it receives
// goes into a journal, one line each, with texts as the bytes that arrived.
#include <windows.h>

extern "C" {

// Forgets the journal and the answers set so far.
typedef void(WINAPI* TelvarWinscardResetFn)();
// The multi-string (single-byte, doubly terminated, `length` bytes with its zeros) that
// SCardListReadersA answers.
typedef void(WINAPI* TelvarWinscardSetReadersFn)(const char* readers, DWORD length);
// What SCardStatusA answers for a connected card, and what SCardGetStatusChangeA reports for
// every reader asked about (`eventState`, with the same ATR).
typedef void(WINAPI* TelvarWinscardSetCardFn)(DWORD state, DWORD protocol, DWORD eventState,
                                              const BYTE* atr, DWORD atrLength);
// Copies the journal ("\n" after each call) into `buffer`; returns its full length.
typedef DWORD(WINAPI* TelvarWinscardJournalFn)(char* buffer, DWORD size);
}
