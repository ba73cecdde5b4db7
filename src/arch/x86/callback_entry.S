/* CallbackEntry: the routine every callback thunk calls.
   On entry ECX = the CallbackRecord, [ESP] = the return address into the thunk, [ESP+4] = the
   native caller's return address with the parameters above it. The thunk's "ret n" pops them
   for stdcall afterwards. */
        .text
        .globl  _CallbackEntry
        .def    _CallbackEntry; .scl 2; .type 32; .endef
_CallbackEntry:
        pushl   %ebp                    /* the native caller's EBX, ESI, EDI and EBP stay as they were */
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movzbl  21(%ecx), %ebx          /* record->returnLetter (kRecordReturnLetterOffset), kept across the call:
                                           the dispatch may free the record */
        andl    $-16, %esp              /* native callers keep only 4-byte alignment; compiled code wants 16 */
        subl    $16, %esp               /* three argument words and one spare, alignment kept */
        leal    8(%ebp), %eax           /* the stack at thunk entry: the native return address */
        movl    %ecx, 0(%esp)           /* record */
        movl    %eax, 4(%esp)           /* entryStack */
        movl    $0, 8(%esp)             /* savedXmm: none on this architecture */
        call    _DispatchCallback       /* EDX:EAX = the native result bits */
        cmpb    $'f', %bl               /* the result letter read before the call */
        jne     1f
        movl    %eax, 0(%esp)
        flds    0(%esp)                 /* a float result: exactly one value on the x87 stack */
        jmp     2f
1:      cmpb    $'d', %bl
        jne     2f
        movl    %eax, 0(%esp)
        movl    %edx, 4(%esp)
        fldl    0(%esp)                 /* a double result: exactly one value on the x87 stack */
2:      leal    -12(%ebp), %esp         /* drop the aligned area */
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret                             /* back into the thunk, whose "ret n" returns to the native caller */
