// The turn of a script thread: the one right to run script on it, shared by every object made there.
// The thread holds it while it runs script and gives it up for each native call through a
// registered member; a callback on any other thread takes it first (waiting for it), so script
// never runs on two threads at once. Taken and given back with one interlocked operation each.
#pragma once
#include <windows.h>
#include "module/handles.h"
#include "native_arch.h"

// A thread waiting for the turn, on its own stack: woken by its event when the turn is handed to
// it, when its object is destroyed or when the turn's thread ends.
struct TurnWaiter {
  const void* object;  // compared only: the object may be gone when the waiter wakes
  TurnWaiter* next;
  HANDLE wake;
  volatile LONG granted;    // the turn was handed over: it is this waiter's now
  volatile LONG cancelled;  // its object was destroyed
};

struct Turn {
  volatile LONG state;       // kTurnHeld, plus 2 for each waiter (counted under waitersLock)
  volatile LONG references;  // the thread's own, one per object, one per waiter
  volatile LONG ended;       // the thread is gone: nothing runs in its turn any more
  DWORD ownerThread;
  bool ownerHolds;           // read and written by the owner thread alone
  CRITICAL_SECTION waitersLock;
  TurnWaiter* waiters;
};

constexpr LONG kTurnHeld = 1;

// The calling thread's turn, made (held by the thread) on first use; one reference added for the
// caller. Null when memory or an event cannot be had.
Turn* AdoptThreadTurn();
void ReleaseTurn(Turn* turn);
// The steps of DLL_THREAD_DETACH: a turn the thread held is given up, its waiters leave without
// running, and the thread's reference goes.
void EndThreadTurn();
// Waiters of a destroyed object leave without running.
void CancelTurnWaiters(Turn* turn, const void* object);

// Slow paths of the inline steps below: queued in arrival order, and a turn given back while
// anyone waits is handed to the oldest waiter, so that a thread taking its turn back after a
// short native call (Sleep(0)) cannot overtake the callbacks waiting for it.
bool WaitForTurn(Turn* turn, const void* object);
void HandTurnOver(Turn* turn);

// Free and nobody waiting: taken. Held or with waiters: the caller queues.
inline bool TryTakeTurn(Turn* turn) { return InterlockedCompareExchange(&turn->state, kTurnHeld, 0) == 0; }
inline void GiveTurn(Turn* turn) {
  if (InterlockedCompareExchange(&turn->state, 0, kTurnHeld) != kTurnHeld) HandTurnOver(turn);
}

// Around a registered member's native call: the owner thread, running script, gives its turn up.
// Any other thread, and the owner already inside a native call, leave the turn as it is.
inline bool GiveUpOwnTurn(Turn* turn) {
  if (turn->ownerThread != CurrentThreadIdentifier() || !turn->ownerHolds) return false;
  turn->ownerHolds = false;
  GiveTurn(turn);
  return true;
}
inline void TakeBackOwnTurn(Turn* turn) {
  if (!TryTakeTurn(turn)) WaitForTurn(turn, nullptr);
  turn->ownerHolds = true;
}

// How a callback entered its object's turn.
enum class TurnEntry : uint8_t { Nested, Owner, Foreign, Refused };

// At a callback's entry: on the owner thread running script (a native call of the thunk that
// passed no registered member) the turn is already its own; otherwise it is taken, waiting for
// it. Refused when the object is destroyed or the thread ends while waiting.
inline TurnEntry EnterTurn(Turn* turn, const void* object) {
  if (turn->ownerThread == CurrentThreadIdentifier()) {
    if (turn->ownerHolds) return TurnEntry::Nested;
    if (!TryTakeTurn(turn) && !WaitForTurn(turn, object)) return TurnEntry::Refused;
    turn->ownerHolds = true;
    return TurnEntry::Owner;
  }
  // Another thread holds a reference of its own for the dispatch: the object, and with it its
  // reference, may go inside the callback, and the thread that made the turn may end meanwhile.
  InterlockedIncrement(&turn->references);
  if (TryTakeTurn(turn) || WaitForTurn(turn, object)) {
    if (__atomic_load_n(&turn->ended, __ATOMIC_ACQUIRE) == 0) return TurnEntry::Foreign;
    GiveTurn(turn);
  }
  ReleaseTurn(turn);
  return TurnEntry::Refused;
}
inline void LeaveTurn(Turn* turn, TurnEntry entry) {
  if (entry == TurnEntry::Nested || entry == TurnEntry::Refused) return;
  if (entry == TurnEntry::Owner) turn->ownerHolds = false;
  GiveTurn(turn);
  if (entry == TurnEntry::Foreign) ReleaseTurn(turn);
}

struct TurnReferenceTraits {
  static Turn* Empty() { return nullptr; }
  static void Close(Turn* turn) { ReleaseTurn(turn); }
};
// An object's reference on the turn of the thread that made it.
using TurnReference = UniqueAny<Turn*, TurnReferenceTraits>;
