// The turn of a script thread: the one right to run script on it, shared by every object made there.
// The thread holds it while it runs script and gives it up for each native call through a
// registered member; a callback on any other thread takes it first (waiting for it), so script
// never runs on two threads at once.
//
// Two halves keep the owner's side cheap. The owner thread alone writes ownerIn: a plain store
// gives the turn up, an exchange (a full barrier) takes it back. Callbacks of other threads take
// the foreign lock (state: a held bit and the queue of waiters, handed over first come, first
// served) and then run only while they find ownerIn clear. Each side writes its own word with a
// full barrier before it reads the other's, so the owner and a foreign callback never both run.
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
  volatile LONG state;       // the foreign lock: kTurnHeld, plus 2 for each waiter (counted under waitersLock)
  volatile LONG references;  // the thread's own, one per object, one per waiter
  volatile LONG ended;       // the thread is gone: nothing runs in its turn any more
  volatile LONG ownerIn;     // the owner thread runs script; written by that thread alone
  volatile LONG ownerOutWanted;  // the foreign lock's holder waits for the owner to go out
  DWORD ownerThread;
  HANDLE ownerOut;           // set when the owner goes out while ownerOutWanted
  CRITICAL_SECTION waitersLock;
  TurnWaiter* waiters;
  TurnWaiter* holder;        // the holder waiting for the owner, so that a destruction can cancel it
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

// Slow paths of the owner's side and of a foreign callback's wait for the owner (turn.cpp).
void WakeWaitingHolder(Turn* turn);
void TakeBackOwnTurnAfterOthers(Turn* turn);
bool WaitForOwnerOut(Turn* turn, const void* object);

// Around a registered member's native call: the owner thread, running script, gives its turn up.
// Any other thread, and the owner already inside a native call, leave the turn as it is. A plain
// store: a foreign holder that misses the wake-up finds the owner out by its own timed recheck.
inline bool GiveUpOwnTurn(Turn* turn) {
  if (turn->ownerThread != CurrentThreadIdentifier() || turn->ownerIn == 0) return false;
  __atomic_store_n(&turn->ownerIn, 0, __ATOMIC_RELEASE);
  if (__atomic_load_n(&turn->ownerOutWanted, __ATOMIC_RELAXED) != 0) WakeWaitingHolder(turn);
  return true;
}
// The owner is in again once no foreign callback holds the foreign lock; one that does (or is
// about to find the owner out) runs to its end first.
inline void TakeBackOwnTurn(Turn* turn) {
  __atomic_exchange_n(&turn->ownerIn, 1, __ATOMIC_SEQ_CST);
  if ((__atomic_load_n(&turn->state, __ATOMIC_SEQ_CST) & kTurnHeld) != 0) TakeBackOwnTurnAfterOthers(turn);
}

// How a callback entered its object's turn.
enum class TurnEntry : uint8_t { Nested, Owner, Foreign, Refused };

// At a callback's entry: on the owner thread running script (a native call of the thunk that
// passed no registered member) the turn is already its own; inside one of its native calls it takes
// it back as after the call. Any other thread takes the foreign lock (waiting for it) and then waits
// for the owner to be out. Refused when the object is destroyed or the thread ends meanwhile.
inline TurnEntry EnterTurn(Turn* turn, const void* object) {
  if (turn->ownerThread == CurrentThreadIdentifier()) {
    if (turn->ownerIn != 0) return TurnEntry::Nested;
    TakeBackOwnTurn(turn);
    return TurnEntry::Owner;
  }
  // Another thread holds a reference of its own for the dispatch: the object, and with it its
  // reference, may go inside the callback, and the thread that made the turn may end meanwhile.
  InterlockedIncrement(&turn->references);
  if (TryTakeTurn(turn) || WaitForTurn(turn, object)) {
    if (WaitForOwnerOut(turn, object)) return TurnEntry::Foreign;
    GiveTurn(turn);
  }
  ReleaseTurn(turn);
  return TurnEntry::Refused;
}
inline void LeaveTurn(Turn* turn, TurnEntry entry) {
  switch (entry) {
    case TurnEntry::Nested:
    case TurnEntry::Refused:
      return;
    case TurnEntry::Owner:
      GiveUpOwnTurn(turn);
      return;
    case TurnEntry::Foreign:
      GiveTurn(turn);
      ReleaseTurn(turn);
      return;
  }
}

struct TurnReferenceTraits {
  static Turn* Empty() { return nullptr; }
  static void Close(Turn* turn) { ReleaseTurn(turn); }
};
// An object's reference on the turn of the thread that made it.
using TurnReference = UniqueAny<Turn*, TurnReferenceTraits>;
