// A small console script host for tools/run: runs a .js or .vbs file in place with the system's
// script engines and a WScript object, and reports a script error with its message and position,
// which Wine's cscript does not print. Output is UTF-8 whatever the console code page, so that the
// caller can hand it to a terminal in the terminal's own encoding.
//   halbgate_script_host.exe SCRIPT [ARGS...]
// Exit status: 0 at the script's end, WScript.Quit's code, 1 after a script error, 2 when the
// host could not start the script at all.
#include <windows.h>
#include <activscp.h>
#include <objsafe.h>
#include <oleauto.h>
#include <shellapi.h>

#include <cwchar>
#include <cstdlib>

// mingw-w64's uuid library lacks the parser interfaces' identifiers.
extern "C" const IID IID_IActiveScriptParse32 = {
    0xbb1a2ae2, 0xa4f9, 0x11cf, {0x8f, 0x20, 0x00, 0x80, 0x5f, 0x2c, 0xd0, 0x64}};
// activscp.h maps IActiveScriptParse to the 32-bit or the 64-bit interface according to the
// target, so with both identifiers defined the same source links for either.
extern "C" const IID IID_IActiveScriptParse64 = {
    0xc7ef7658, 0xe1ee, 0x480e, {0x97, 0xea, 0xd5, 0x2c, 0xb4, 0xd7, 0x6d, 0x17}};

namespace {

// Set by Site::OnScriptError and read by RunScript, which uses it to choose exit status 1 and to
// avoid printing a second message for the same error.
int g_errorSeen = 0;

// Converts in two passes, the first only to learn the size in bytes: a single e with an acute
// accent is one UTF-16 unit but two bytes. The length is explicit, so text with embedded nulls is
// written whole. If the conversion or the allocation fails, the text is dropped without a report.
void WriteUtf8(HANDLE out, const wchar_t* text, int length) {
  if (length <= 0) return;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return;
  char* buffer = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(bytes)));
  if (!buffer) return;
  WideCharToMultiByte(CP_UTF8, 0, text, length, buffer, bytes, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(out, buffer, static_cast<DWORD>(bytes), &written, nullptr);
  HeapFree(GetProcessHeap(), 0, buffer);
}

void WriteText(HANDLE out, const wchar_t* text) { WriteUtf8(out, text, static_cast<int>(wcslen(text))); }

// Owns one BSTR.
struct Bstr {
  BSTR value = nullptr;
  Bstr() = default;
  explicit Bstr(const wchar_t* text) : value(SysAllocString(text)) {}
  // SysFreeString accepts null, so an empty holder needs no test. Copying is deleted because two
  // holders would free the same string.
  ~Bstr() { SysFreeString(value); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  const wchar_t* text() const { return value ? value : L""; }
};

// A script value as text, as WScript.Echo shows it (booleans as -1 and 0, as cscript does).
void EchoValue(HANDLE out, const VARIANT* value) {
  // VBScript hands a variable over by reference.
  while (V_VT(value) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(value)) value = V_VARIANTREF(value);
  VARIANT text;
  VariantInit(&text);
  // Null needs its own branch because VariantChangeType refuses to turn VT_NULL into a string. Any
  // other value that cannot be converted prints nothing.
  if (V_VT(value) == VT_NULL) {
    WriteText(out, L"null");
  } else if (SUCCEEDED(VariantChangeType(&text, const_cast<VARIANT*>(value), 0, VT_BSTR))) {
    // The length comes from the BSTR itself, not from a search for the terminator, so a null
    // character inside the string does not cut it short.
    WriteUtf8(out, V_BSTR(&text), static_cast<int>(SysStringLen(V_BSTR(&text))));
  }
  VariantClear(&text);
}

// The base of the host's automation objects: IUnknown and IDispatch by a table of names.
struct NamedMember {
  // A null name marks the end of a table; GetIDsOfNames relies on it to stop.
  const wchar_t* name;
  DISPID id;
};

// IUnknown of the host's own objects, each of which offers one interface.
template <typename Interface, const IID& kInterfaceId>
class HostObject : public Interface {
 public:
  // Release deletes through this class, so the destructor must be virtual for the derived object
  // to be destroyed properly.
  virtual ~HostObject() = default;
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == kInterfaceId) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is taken from the interlocked call and kept in a local, because refs_ must not be
    // read once the object has been deleted.
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  // A new object starts with one reference, which belongs to its creator. That is why the Invoke
  // methods put a fresh object into a result without AddRef: the reference passes to the caller.
  LONG refs_ = 1;
};

// Scripts reach members in two steps: GetIDsOfNames looks the name up in the table given to the
// constructor, then the derived class's Invoke switches on the number found. A member therefore
// needs both a table entry and a case in Invoke.
class DispatchObject : public HostObject<IDispatch, IID_IDispatch> {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override { *count = 0; return S_OK; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    // Only member names: no member here has named parameters.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (count == 0) return S_OK;
    // The comparison ignores case because VBScript does, so wscript.echo and WScript.Echo find the
    // same member.
    for (const NamedMember* member = members_; member->name; ++member) {
      if (_wcsicmp(member->name, names[0]) == 0) ids[0] = member->id;
    }
    // Names after the first would be parameter names. They keep DISPID_UNKNOWN, and the call fails
    // even if the member itself was found.
    return ids[0] == DISPID_UNKNOWN || count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
  }

 protected:
  explicit DispatchObject(const NamedMember* members) : members_(members) {}

 private:
  // Borrowed, not copied: the table must outlive the object, which the constant tables at
  // namespace scope do.
  const NamedMember* members_;
};

// Arguments are in reverse order in DISPPARAMS; this gives the i-th in script order.
const VARIANT* Argument(const DISPPARAMS* params, UINT i) {
  // With three arguments, i = 0 reads rgvarg[2] and i = 2 reads rgvarg[0]. The caller must have
  // checked that i is below cArgs, since the unsigned subtraction would wrap otherwise.
  return &params->rgvarg[params->cArgs - 1 - i];
}

HRESULT ReturnString(VARIANT* result, const wchar_t* text) {
  // A null result means that the script discards the value, which is no error.
  if (!result) return S_OK;
  V_VT(result) = VT_BSTR;
  V_BSTR(result) = SysAllocString(text);
  return V_BSTR(result) ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReturnInteger(VARIANT* result, LONG value) {
  if (result) { V_VT(result) = VT_I4; V_I4(result) = value; }
  return S_OK;
}

// The arguments one by one, for VBScript's For Each and JScript's Enumerator.
class ArgumentEnumerator : public HostObject<IEnumVARIANT, IID_IEnumVARIANT> {
 public:
  ArgumentEnumerator(wchar_t** args, int count, int next) : args_(args), count_(count), next_(next) {}
  // Hands out up to the wanted number of strings and moves next_ along. With three arguments and
  // next_ at 2, a request for two gives one item, sets fetched to 1 and returns S_FALSE, which
  // tells the engine that the sequence has ended.
  STDMETHODIMP Next(ULONG wanted, VARIANT* items, ULONG* fetched) override {
    ULONG given = 0;
    for (; given < wanted && next_ < count_; ++given, ++next_) {
      V_VT(&items[given]) = VT_BSTR;
      V_BSTR(&items[given]) = SysAllocString(args_[next_]);
      // When a string cannot be allocated, the items already filled are cleared again, so the
      // caller receives none and has nothing to free.
      if (!V_BSTR(&items[given])) {
        V_VT(&items[given]) = VT_EMPTY;
        while (given > 0) VariantClear(&items[--given]);
        if (fetched) *fetched = 0;
        return E_OUTOFMEMORY;
      }
    }
    if (fetched) *fetched = given;
    return given == wanted ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // next_ does not pass count_, so the difference is not negative. The comparison is made
    // unsigned before the cast, so a huge count cannot overflow next_: with five arguments and
    // next_ at 3, Skip(4) stops at 5 and returns S_FALSE.
    ULONG left = static_cast<ULONG>(count_ - next_);
    next_ += static_cast<int>(count < left ? count : left);
    return count <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override { next_ = 0; return S_OK; }
  // The copy shares the argument array but has its own position, so moving one enumerator leaves
  // the other where it was.
  STDMETHODIMP Clone(IEnumVARIANT** out) override {
    *out = new ArgumentEnumerator(args_, count_, next_);
    return S_OK;
  }

 private:
  // Borrowed from the array that main gets from CommandLineToArgvW and frees after the run.
  wchar_t** args_;
  int count_;
  int next_;
};

// WScript.Arguments: Count, Length, Item(i), the default member and the enumerator.
enum : DISPID { kArgItem = DISPID_VALUE, kArgCount = 1, kArgLength = 2, kArgEnum = DISPID_NEWENUM };
// Item has DISPID_VALUE, the default member, which lets a script write the index directly after
// the collection. _NewEnum has DISPID_NEWENUM, the number engines ask for to start a For Each
// loop.
const NamedMember kArgumentMembers[] = {
    {L"Item", kArgItem}, {L"Count", kArgCount}, {L"Length", kArgLength}, {L"_NewEnum", kArgEnum},
    {nullptr, 0}};

class Arguments : public DispatchObject {
 public:
  Arguments(wchar_t** args, int count) : DispatchObject(kArgumentMembers), args_(args), count_(count) {}
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    switch (id) {
      case kArgCount:
      case kArgLength:
        return ReturnInteger(result, count_);
      case kArgEnum:
        if (result) {
          V_VT(result) = VT_UNKNOWN;
          // Each request makes a new enumerator at position 0, so nested loops over the arguments
          // do not disturb one another.
          V_UNKNOWN(result) = new ArgumentEnumerator(args_, count_, 0);
        }
        return S_OK;
      case kArgItem: {
        if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        VARIANT index;
        VariantInit(&index);
        // The conversion also takes an index held as text or passed by reference: the string "1"
        // works as 1.
        if (FAILED(VariantChangeType(&index, const_cast<VARIANT*>(Argument(params, 0)), 0, VT_I4)))
          return DISP_E_TYPEMISMATCH;
        // Indexes start at 0 and count the script's own arguments, because main passes the array
        // from argv + 2 on. With two arguments, 0 and 1 are valid and 2 is refused.
        if (V_I4(&index) < 0 || V_I4(&index) >= count_) return DISP_E_BADINDEX;
        return ReturnString(result, args_[V_I4(&index)]);
      }
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  wchar_t** args_;
  int count_;
};

// WScript.StdOut and WScript.StdErr: Write, WriteLine and WriteBlankLines.
enum : DISPID { kWrite = 1, kWriteLine, kWriteBlankLines };
const NamedMember kStreamMembers[] = {
    {L"Write", kWrite}, {L"WriteLine", kWriteLine}, {L"WriteBlankLines", kWriteBlankLines}, {nullptr, 0}};

class OutputStream : public DispatchObject {
 public:
  explicit OutputStream(DWORD which) : DispatchObject(kStreamMembers), which_(which) {}
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    // The handle is fetched at each call and is not closed here, since GetStdHandle gives no
    // ownership.
    HANDLE out = GetStdHandle(which_);
    switch (id) {
      case kWrite:
      case kWriteLine:
        // Write needs exactly one argument, while WriteLine also works without one and then prints
        // just the line break.
        if (params->cArgs > 1 || (id == kWrite && params->cArgs != 1)) return DISP_E_BADPARAMCOUNT;
        if (params->cArgs == 1) EchoValue(out, Argument(params, 0));
        if (id == kWriteLine) WriteText(out, L"\r\n");
        return S_OK;
      case kWriteBlankLines: {
        VARIANT count;
        VariantInit(&count);
        if (params->cArgs != 1 ||
            FAILED(VariantChangeType(&count, const_cast<VARIANT*>(Argument(params, 0)), 0, VT_I4)))
          return DISP_E_TYPEMISMATCH;
        // A count of zero or below writes nothing.
        for (LONG i = 0; i < V_I4(&count); ++i) WriteText(out, L"\r\n");
        return S_OK;
      }
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  DWORD which_;
};

// WScript: what scripts written for cscript use of it.
enum : DISPID {
  kEcho = 1, kQuit, kScriptFullName, kScriptName, kArguments, kCreateObject, kSleep, kName,
  kFullName, kPath, kVersion, kInteractive, kStdOut, kStdErr
};
const NamedMember kWScriptMembers[] = {
    {L"Echo", kEcho}, {L"Quit", kQuit}, {L"ScriptFullName", kScriptFullName},
    {L"ScriptName", kScriptName}, {L"Arguments", kArguments}, {L"CreateObject", kCreateObject},
    {L"Sleep", kSleep}, {L"Name", kName}, {L"FullName", kFullName}, {L"Path", kPath},
    {L"Version", kVersion}, {L"Interactive", kInteractive}, {L"StdOut", kStdOut},
    {L"StdErr", kStdErr}, {nullptr, 0}};

class WScriptObject : public DispatchObject {
 public:
  WScriptObject(const wchar_t* scriptPath, wchar_t** args, int count)
      : DispatchObject(kWScriptMembers), scriptPath_(scriptPath), args_(args), count_(count) {
    // hostPath_ feeds both FullName and Path, so the module's path is asked for once per object.
    GetModuleFileNameW(nullptr, hostPath_, MAX_PATH);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    switch (id) {
      case kEcho:
        // Argument undoes the reversed order, so values print as the script lists them, with one
        // space between. Without arguments an empty line appears.
        for (UINT i = 0; i < params->cArgs; ++i) {
          if (i) WriteText(out, L" ");
          EchoValue(out, Argument(params, i));
        }
        WriteText(out, L"\r\n");
        return S_OK;
      case kQuit: {
        // A missing argument, or one that does not convert to a number, leaves the exit code at 0.
        LONG code = 0;
        if (params->cArgs >= 1) {
          VARIANT value;
          VariantInit(&value);
          if (SUCCEEDED(VariantChangeType(&value, const_cast<VARIANT*>(Argument(params, 0)), 0, VT_I4)))
            code = V_I4(&value);
        }
        // The process ends inside this call: RunScript and main do not get control back, and their
        // releases are not run. Output is not lost, because WriteUtf8 hands the text straight to
        // WriteFile without a buffer of its own.
        ExitProcess(static_cast<UINT>(code));
      }
      case kScriptFullName:
        return ReturnString(result, scriptPath_);
      case kScriptName: {
        const wchar_t* name = scriptPath_;
        // Keeps the position after the last separator seen, so C:\jobs\run.js gives run.js; a path
        // without separators is returned whole.
        for (const wchar_t* p = scriptPath_; *p; ++p)
          if (*p == L'\\' || *p == L'/') name = p + 1;
        return ReturnString(result, name);
      }
      case kArguments:
        // WScript.Arguments(i) in JScript reaches here with the index.
        if (params->cArgs == 1) {
          // This object may live on the stack because the Item case touches no reference count, so
          // Release cannot delete it.
          Arguments items(args_, count_);
          // Borrows the script's argument array and describes it as one positional argument
          // without named ones, the shape the Item case checks for.
          DISPPARAMS index = {params->rgvarg, nullptr, 1, 0};
          return items.Invoke(kArgItem, IID_NULL, 0, DISPATCH_METHOD, &index, result, nullptr, nullptr);
        }
        if (result) {
          V_VT(result) = VT_DISPATCH;
          V_DISPATCH(result) = new Arguments(args_, count_);
        }
        return S_OK;
      case kCreateObject: {
        // VBScript passes a variable by reference: the ProgID is taken as text whatever holds it.
        if (params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
        VARIANT progId;
        VariantInit(&progId);
        if (FAILED(VariantChangeType(&progId, const_cast<VARIANT*>(Argument(params, 0)), 0, VT_BSTR)))
          return DISP_E_TYPEMISMATCH;
        CLSID clsid;
        // The result is kept and tested further down, so that progId is cleared on both the
        // success and the failure path.
        HRESULT hr = CLSIDFromProgID(V_BSTR(&progId), &clsid);
        VariantClear(&progId);
        IDispatch* object = nullptr;
        if (SUCCEEDED(hr))
          hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&object));
        if (FAILED(hr)) return hr;
        // The reference from CoCreateInstance passes to the script with the result. If the script
        // discards the result, nobody else would release the object, so it happens here.
        if (result) { V_VT(result) = VT_DISPATCH; V_DISPATCH(result) = object; } else object->Release();
        return S_OK;
      }
      case kSleep: {
        VARIANT value;
        VariantInit(&value);
        if (params->cArgs < 1 ||
            FAILED(VariantChangeType(&value, const_cast<VARIANT*>(Argument(params, 0)), 0, VT_I4)))
          return DISP_E_TYPEMISMATCH;
        // A negative value must not reach the cast: -1 would become 0xFFFFFFFF, which Sleep takes
        // as INFINITE.
        Sleep(V_I4(&value) > 0 ? static_cast<DWORD>(V_I4(&value)) : 0);
        return S_OK;
      }
      case kName:
        return ReturnString(result, L"Windows Script Host");
      case kFullName:
        return ReturnString(result, hostPath_);
      case kPath: {
        wchar_t folder[MAX_PATH];
        // Works on a copy because cutting at the last backslash would damage hostPath_, which
        // FullName still returns. For C:\tools\host.exe the folder is C:\tools.
        lstrcpynW(folder, hostPath_, MAX_PATH);
        wchar_t* slash = wcsrchr(folder, L'\\');
        if (slash) *slash = 0;
        return ReturnString(result, folder);
      }
      case kVersion:
        return ReturnString(result, L"5.8");
      case kStdOut:
      case kStdErr:
        if (result) {
          V_VT(result) = VT_DISPATCH;
          // A new stream object per access is enough, as it holds nothing but the number of the
          // standard handle.
          V_DISPATCH(result) = new OutputStream(id == kStdOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        }
        return S_OK;
      case kInteractive:
        if (result) { V_VT(result) = VT_BOOL; V_BOOL(result) = VARIANT_FALSE; }
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  // Points into the fullPath buffer of RunScript, so it is valid just while that function runs.
  const wchar_t* scriptPath_;
  wchar_t** args_;
  int count_;
  wchar_t hostPath_[MAX_PATH] = {};
};

// The site: hands the engine the WScript object and prints script errors as cscript on Windows
// does, "FILE(LINE, COLUMN) SOURCE: DESCRIPTION".
class Site : public IActiveScriptSite {
 public:
  // Takes no reference on the WScript object: RunScript holds one until the engine has been
  // closed.
  Site(const wchar_t* scriptPath, IDispatch* wscript) : scriptPath_(scriptPath), wscript_(wscript) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IActiveScriptSite) {
      *out = static_cast<IActiveScriptSite*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on main's stack for the whole run.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  // The constant counts mean that no Release destroys the site; its lifetime is that of the local
  // variable. For the same reason QueryInterface needs no AddRef.
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // With this answer the engine falls back to the system's locale.
  STDMETHODIMP GetLCID(LCID*) override { return E_NOTIMPL; }
  // The engine asks here for the object behind a name registered with AddNamedItem. The name must
  // match the one RunScript registers, and the mask says which of the two outputs are wanted, so
  // the other pointer may be null.
  STDMETHODIMP GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** type) override {
    if (_wcsicmp(name, L"WScript") != 0) return TYPE_E_ELEMENTNOTFOUND;
    // A null type with S_OK says that there is no type information; the engine then finds members
    // by name through IDispatch.
    if (mask & SCRIPTINFO_ITYPEINFO) {
      if (!type) return E_POINTER;
      *type = nullptr;
    }
    if (mask & SCRIPTINFO_IUNKNOWN) {
      if (!item) return E_POINTER;
      // The engine releases what it receives, so it is given a reference of its own.
      wscript_->AddRef();
      *item = wscript_;
    }
    return S_OK;
  }
  STDMETHODIMP GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  STDMETHODIMP OnStateChange(SCRIPTSTATE) override { return S_OK; }
  STDMETHODIMP OnScriptError(IActiveScriptError* error) override {
    g_errorSeen = 1;
    EXCEPINFO info = {};
    error->GetExceptionInfo(&info);
    // An engine may postpone filling in the exception. The callback has to run before the code and
    // strings are read, or they could still be empty.
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    DWORD context = 0;
    ULONG line = 0;
    LONG column = 0;
    bool placed = SUCCEEDED(error->GetSourcePosition(&context, &line, &column));
    // An EXCEPINFO carries its error either in scode or in wCode, with the other one zero.
    HRESULT code = info.scode ? info.scode : static_cast<HRESULT>(info.wCode);
    wchar_t text[1024];
    if (placed) {
      _snwprintf(text, 1024, L"%ls(%lu, %ld) ", scriptPath_, line + 1, column + 1);
    } else {
      _snwprintf(text, 1024, L"%ls: ", scriptPath_);
    }
    // _snwprintf writes no terminator when the text fills the buffer, so a long path would leave
    // the string open without this.
    text[1023] = 0;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    WriteText(err, text);
    if (info.bstrSource && *info.bstrSource) {
      WriteText(err, info.bstrSource);
      WriteText(err, L": ");
    }
    if (info.bstrDescription && *info.bstrDescription) {
      WriteText(err, info.bstrDescription);
    } else {
      // Wine's engines leave some descriptions empty (division by zero): the system's text of the
      // code stands in for them.
      wchar_t system[512];
      // Inserts are ignored because no arguments are supplied for placeholders such as %1 in the
      // system's messages.
      DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                    static_cast<DWORD>(code), 0, system, 512, nullptr);
      // System messages end with a line break, which would split the report before the code that
      // is appended in parentheses.
      while (length > 0 && (system[length - 1] == L'\n' || system[length - 1] == L'\r' || system[length - 1] == L' '))
        system[--length] = 0;
      if (length > 0) {
        _snwprintf(text, 1024, L"%ls (0x%08lX)", system, static_cast<unsigned long>(code));
      } else {
        _snwprintf(text, 1024, L"error 0x%08lX", static_cast<unsigned long>(code));
      }
      text[1023] = 0;
      WriteText(err, text);
    }
    WriteText(err, L"\r\n");
    // GetExceptionInfo passes ownership of these strings to the caller, and each may be null.
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    // Success tells the engine that the error has been dealt with; the failure itself travels
    // through g_errorSeen.
    return S_OK;
  }
  STDMETHODIMP OnEnterScript() override { return S_OK; }
  STDMETHODIMP OnLeaveScript() override { return S_OK; }

 private:
  const wchar_t* scriptPath_;
  IDispatch* wscript_;
};

// The script's text: UTF-16 or UTF-8 after a byte order mark, the ANSI code page otherwise (as
// cscript reads it).
BSTR ReadScript(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size;
  BSTR text = nullptr;
  // The limit of 0x10000000 bytes (256 MB) keeps the size within a DWORD and within the int casts
  // below. A larger file yields null, just like one that cannot be read.
  if (GetFileSizeEx(file, &size) && size.QuadPart < 0x10000000) {
    DWORD length = static_cast<DWORD>(size.QuadPart);
    char* bytes = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, length + 2));
    DWORD read = 0;
    // A partial read counts as failure, so a truncated script is not run.
    if (bytes && ReadFile(file, bytes, length, &read, nullptr) && read == length) {
      const unsigned char* b = reinterpret_cast<unsigned char*>(bytes);
      if (length >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        // Skips the two bytes of the mark and counts in 16-bit units; an odd last byte is dropped.
        // A file of 7 bytes gives (7 - 2) / 2 = 2 units.
        text = SysAllocStringLen(reinterpret_cast<wchar_t*>(bytes + 2), (length - 2) / 2);
      } else {
        UINT codePage = CP_ACP;
        const char* start = bytes;
        if (length >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
          codePage = CP_UTF8;
          start += 3;
          length -= 3;
        }
        // MultiByteToWideChar reports an error for length 0, so empty input is handled apart. An
        // empty file, or one holding just the UTF-8 mark, becomes an empty string and not null,
        // and so is not mistaken for an unreadable script.
        int wide = length ? MultiByteToWideChar(codePage, 0, start, static_cast<int>(length), nullptr, 0) : 0;
        text = SysAllocStringLen(nullptr, static_cast<UINT>(wide));
        if (text && wide) MultiByteToWideChar(codePage, 0, start, static_cast<int>(length), text, wide);
      }
    }
    if (bytes) HeapFree(GetProcessHeap(), 0, bytes);
  }
  CloseHandle(file);
  return text;
}

// Returns the exit status for a failed start, so that callers can report and leave in one
// statement.
int Fail(const wchar_t* what, HRESULT hr) {
  wchar_t text[512];
  _snwprintf(text, 512, L"halbgate_script_host: %ls (0x%08lX)\r\n", what, static_cast<unsigned long>(hr));
  text[511] = 0;
  WriteText(GetStdHandle(STD_ERROR_HANDLE), text);
  return 2;
}

// Owns an interface pointer.
template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() { if (p) p->Release(); }
  T* operator->() const { return p; }
  // Meant for an empty holder: a pointer stored through it replaces p without releasing what was
  // there.
  void** out() { return reinterpret_cast<void**>(&p); }
};

int RunScript(const wchar_t* script, wchar_t** args, int count) {
  // WScriptObject and Site keep pointers into this buffer, so it has to last for the whole run.
  wchar_t fullPath[MAX_PATH];
  DWORD length = GetFullPathNameW(script, MAX_PATH, fullPath, nullptr);
  // GetFullPathNameW returns the size it needs when the buffer is too small, so a value of
  // MAX_PATH or more means that fullPath was not filled.
  if (length == 0 || length >= MAX_PATH) return Fail(L"the script's path does not fit", E_INVALIDARG);
  // The last dot decides, without regard to case: report.v2.JS is taken as JScript.
  const wchar_t* extension = wcsrchr(fullPath, L'.');
  const wchar_t* engine = nullptr;
  if (extension && _wcsicmp(extension, L".js") == 0) engine = L"JScript";
  if (extension && _wcsicmp(extension, L".vbs") == 0) engine = L"VBScript";
  if (!engine) return Fail(L"the script is neither a .js nor a .vbs file", E_INVALIDARG);
  Bstr text;
  text.value = ReadScript(fullPath);
  if (!text.value) return Fail(L"cannot read the script", HRESULT_FROM_WIN32(GetLastError()));

  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(engine, &clsid);
  if (FAILED(hr)) return Fail(L"no script engine", hr);
  Ref<IActiveScript> engineObject;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, engineObject.out());
  if (FAILED(hr)) return Fail(L"cannot create the script engine", hr);
  Ref<IActiveScriptParse> parser;
  hr = engineObject->QueryInterface(IID_IActiveScriptParse, parser.out());
  if (FAILED(hr)) return Fail(L"the script engine cannot parse", hr);
  // Trusted local script, as cscript runs it: object creation without a security manager.
  Ref<IObjectSafety> safety;
  if (SUCCEEDED(engineObject->QueryInterface(IID_IObjectSafety, safety.out())))
    safety->SetInterfaceSafetyOptions(IID_IActiveScriptParse, INTERFACESAFE_FOR_UNTRUSTED_DATA, 0);

  // The reference from new is held here through the run and given up after Close, which covers the
  // site's borrowed pointer.
  WScriptObject* wscript = new WScriptObject(fullPath, args, count);
  Site site(fullPath, wscript);
  // The parser is initialised first, and the site is set before the name is added, because the
  // engine resolves the name through the site's GetItemInfo. The text is parsed last, when WScript
  // can already be found.
  hr = parser->InitNew();
  if (SUCCEEDED(hr)) hr = engineObject->SetScriptSite(&site);
  if (SUCCEEDED(hr)) hr = engineObject->AddNamedItem(L"WScript", SCRIPTITEM_ISVISIBLE);
  if (FAILED(hr)) {
    wscript->Release();
    return Fail(L"cannot start the script engine", hr);
  }
  EXCEPINFO info = {};
  hr = parser->ParseScriptText(text.value, nullptr, nullptr, nullptr, 0, 0,
                               SCRIPTTEXT_HOSTMANAGESSOURCE | SCRIPTTEXT_ISVISIBLE, nullptr, &info);
  // Parsing before this point checks the text and queues its code; the move to the started state
  // is what runs the script's statements.
  if (SUCCEEDED(hr)) hr = engineObject->SetScriptState(SCRIPTSTATE_STARTED);
  int status = 0;
  // A failure that the site has already reported is not printed again. One that arrives without a
  // report gets a message here and exit status 2.
  if (FAILED(hr) && !g_errorSeen) status = Fail(L"the script stopped without an error report", hr);
  if (g_errorSeen) status = 1;
  // Close makes the engine let go of the site and the WScript object. It must come before the
  // return, because site is destroyed before engineObject releases the engine.
  engineObject->Close();
  wscript->Release();
  return status;
}

}  // namespace

int main() {
  int count = 0;
  // The wide command line is parsed instead of using main's narrow arguments, so names outside the
  // ANSI code page survive.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv || count < 2) {
    WriteText(GetStdHandle(STD_ERROR_HANDLE), L"usage: halbgate_script_host.exe SCRIPT [ARGS...]\r\n");
    return 2;
  }
  if (FAILED(CoInitialize(nullptr))) return Fail(L"COM did not start", E_FAIL);
  // argv[0] is the host and argv[1] the script; the rest becomes WScript.Arguments, with a count
  // of zero if nothing follows.
  int status = RunScript(argv[1], argv + 2, count - 2);
  // RunScript has returned by now, so its interface holders have released their pointers while COM
  // was still running.
  CoUninitialize();
  // Freed after the run because the argument objects read the strings in place. CommandLineToArgvW
  // allocates one block, which LocalFree returns.
  LocalFree(argv);
  return status;
}
