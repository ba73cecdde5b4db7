// The slow paths of a thread's turn: making it, waiting for it, waking and letting waiters go.
#include "object/turn.h"
#include "module/module_state.h"

namespace {

// Under waitersLock. The first waiter is woken when the turn is given back; it takes the turn or,
// beaten to it, waits again until the next one is given back.
void Unlink(Turn* turn, TurnWaiter* waiter) {
  for (TurnWaiter** link = &turn->waiters; *link != nullptr; link = &(*link)->next) {
    if (*link == waiter) {
      *link = waiter->next;
      return;
    }
  }
}

void WakeAll(Turn* turn) {
  EnterCriticalSection(&turn->waitersLock);
  for (TurnWaiter* waiter = turn->waiters; waiter != nullptr; waiter = waiter->next) SetEvent(waiter->wake);
  LeaveCriticalSection(&turn->waitersLock);
}

}  // namespace

Turn* AdoptThreadTurn() {
  Turn* turn = static_cast<Turn*>(TlsGetValue(g_module.turnSlot));
  if (turn == nullptr) {
    turn = static_cast<Turn*>(HeapAlloc(g_module.processHeap, HEAP_ZERO_MEMORY, sizeof(Turn)));
    if (turn == nullptr) return nullptr;
    // Made while the thread runs script (it is creating an object): the turn is the thread's.
    turn->state = kTurnHeld;
    turn->references = 1;  // the thread's, given back when it ends
    turn->ownerThread = GetCurrentThreadId();
    turn->ownerHolds = true;
    InitializeCriticalSection(&turn->waitersLock);
    TlsSetValue(g_module.turnSlot, turn);
  }
  InterlockedIncrement(&turn->references);
  return turn;
}

void ReleaseTurn(Turn* turn) {
  if (InterlockedDecrement(&turn->references) != 0) return;
  DeleteCriticalSection(&turn->waitersLock);
  HeapFree(g_module.processHeap, 0, turn);
}

void EndThreadTurn() {
  Turn* turn = static_cast<Turn*>(TlsGetValue(g_module.turnSlot));
  if (turn == nullptr) return;
  TlsSetValue(g_module.turnSlot, nullptr);
  __atomic_store_n(&turn->ended, 1, __ATOMIC_RELEASE);
  // A thread that ends while running script (or inside a callback it took the turn for) holds it.
  if (turn->ownerHolds) {
    turn->ownerHolds = false;
    GiveTurn(turn);
  }
  WakeAll(turn);
  ReleaseTurn(turn);
}

void CancelTurnWaiters(Turn* turn, const void* object) {
  EnterCriticalSection(&turn->waitersLock);
  for (TurnWaiter* waiter = turn->waiters; waiter != nullptr; waiter = waiter->next) {
    if (waiter->object != object) continue;
    __atomic_store_n(&waiter->cancelled, 1, __ATOMIC_RELEASE);
    SetEvent(waiter->wake);
  }
  LeaveCriticalSection(&turn->waitersLock);
}

void WakeTurnWaiter(Turn* turn) {
  EnterCriticalSection(&turn->waitersLock);
  if (turn->waiters != nullptr) SetEvent(turn->waiters->wake);
  LeaveCriticalSection(&turn->waitersLock);
}

bool WaitForTurn(Turn* turn, const void* object) {
  TurnWaiter waiter = {object, nullptr, CreateEventW(nullptr, FALSE, FALSE, nullptr), 0};
  if (waiter.wake == nullptr) return false;
  // The turn outlives this wait even when the object and the thread go meanwhile.
  InterlockedIncrement(&turn->references);
  EnterCriticalSection(&turn->waitersLock);
  TurnWaiter** tail = &turn->waiters;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = &waiter;  // in arrival order: the oldest is woken first
  LeaveCriticalSection(&turn->waitersLock);
  // Counted after being listed: whoever gives the turn back after this sees a waiter to wake.
  InterlockedExchangeAdd(&turn->state, 2);
  bool taken = false;
  for (;;) {
    if (__atomic_load_n(&waiter.cancelled, __ATOMIC_ACQUIRE) != 0 ||
        __atomic_load_n(&turn->ended, __ATOMIC_ACQUIRE) != 0) {
      break;
    }
    LONG state = turn->state;
    if ((state & kTurnHeld) == 0 && InterlockedCompareExchange(&turn->state, state - 2 + kTurnHeld, state) == state) {
      taken = true;
      break;
    }
    WaitForSingleObject(waiter.wake, INFINITE);
  }
  if (!taken) InterlockedExchangeAdd(&turn->state, -2);
  EnterCriticalSection(&turn->waitersLock);
  Unlink(turn, &waiter);
  // A waiter leaving without the turn may have been woken for a turn given back: the next one
  // gets that wake instead.
  if (!taken && turn->waiters != nullptr) SetEvent(turn->waiters->wake);
  LeaveCriticalSection(&turn->waitersLock);
  CloseHandle(waiter.wake);
  ReleaseTurn(turn);
  return taken;
}
