/* CallNative(entry, area, count, result, letters, returnLetter, fault, bytes): calls a native
   function with the count 8-byte slots of area laid onto the stack as 32-bit Windows wants them
   (cdecl itself), catches what the callee raises (the frame registers CallGuardHandler on the
   thread's exception chain for the time of the call), and checks what the callee took off the
   stack. Letters m, q and d take both halves of their slot, every other letter its low word.
   EAX = 0 when the callee returned and removed no parameters (cdecl) or exactly the declared ones
   (stdcall); 1 when the guard caught an exception and *fault describes it; 2 when the callee
   removed another number of bytes, which *bytes then holds with the declared number.

   Frame, from EBP down: saved EBX, ESI, EDI; the saved x87 control word at -16, MXCSR at -20, the
   declared parameter bytes at -24; the registration record at -36 (previous record, handler, and
   the fault pointer above them). */
        .text
        .globl  _CallNative
        .def    _CallNative; .scl 2; .type 32; .endef
_CallNative:
        pushl   %ebp
        movl    %esp, %ebp              /* EBP keeps the stack: the callee may pop or not */
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        subl    $12, %esp
        fnstcw  -16(%ebp)               /* the floating-point modes, for the way out of a fault */
        stmxcsr -20(%ebp)
        pushl   32(%ebp)                /* fault: the handler finds it beside the registration */
        pushl   $_CallGuardHandler
        pushl   %fs:0                   /* the previous head of the thread's exception chain */
        movl    %esp, %fs:0             /* this frame's registration heads the chain */
        movl    12(%ebp), %esi          /* area */
        movl    16(%ebp), %ecx          /* count */
        movl    24(%ebp), %edi          /* letters */
        leal    (,%ecx,4), %edx         /* bytes: one word per slot ... */
        xorl    %eax, %eax
1:      cmpl    %ecx, %eax
        jae     3f
        movzbl  (%edi,%eax), %ebx
        cmpb    $'m', %bl               /* ... and one more for each two-word letter */
        je      2f
        cmpb    $'q', %bl
        je      2f
        cmpb    $'d', %bl
        jne     9f
2:      addl    $4, %edx
9:      incl    %eax
        jmp     1b
3:      movl    %edx, -24(%ebp)         /* the bytes a stdcall callee removes */
        subl    %edx, %esp              /* room for the words */
        andl    $-16, %esp              /* 16-byte aligned at the call */
        movl    %esp, %edx              /* next word to write */
        xorl    %eax, %eax
4:      cmpl    %ecx, %eax
        jae     6f
        movl    (%esi,%eax,8), %ebx     /* low word of the slot */
        movl    %ebx, (%edx)
        addl    $4, %edx
        movzbl  (%edi,%eax), %ebx
        cmpb    $'m', %bl
        je      5f
        cmpb    $'q', %bl
        je      5f
        cmpb    $'d', %bl
        jne     8f
5:      movl    4(%esi,%eax,8), %ebx    /* high word of a two-word letter */
        movl    %ebx, (%edx)
        addl    $4, %edx
8:      incl    %eax
        jmp     4b
6:      movl    %esp, %esi              /* ESP at the call, kept across it (callee-saved) */
        call    *8(%ebp)
        cld                             /* a callee that left the direction flag set would turn
                                           every later string copy of the host backwards */
        movl    %esp, %ebx
        subl    %esi, %ebx              /* the bytes the callee removed */
        movl    20(%ebp), %ecx          /* result */
        movl    %eax, 0(%ecx)           /* EDX:EAX, the integer result */
        movl    %edx, 4(%ecx)
        movl    $0, 8(%ecx)             /* no floating result unless the letter says so */
        movl    $0, 12(%ecx)
        movzbl  28(%ebp), %eax          /* returnLetter */
        cmpb    $'f', %al
        jne     7f
        fstps   8(%ecx)                 /* pops ST0 as a float */
        jmp     10f
7:      cmpb    $'d', %al
        jne     10f
        fstpl   8(%ecx)                 /* pops ST0 as a double */
10:     xorl    %eax, %eax              /* the callee returned */
        testl   %ebx, %ebx              /* none removed: cdecl */
        jz      .Lleave
        cmpl    -24(%ebp), %ebx         /* the declared ones: stdcall */
        je      .Lleave
        movl    36(%ebp), %ecx          /* bytes: what the callee removed, what the letters declare */
        movl    %ebx, 0(%ecx)
        movl    -24(%ebp), %edx
        movl    %edx, 4(%ecx)
        movl    $2, %eax
.Lleave: movl   -36(%ebp), %ecx         /* the chain as it was before the call */
        movl    %ecx, %fs:0
        leal    -12(%ebp), %esp         /* undo whatever the callee did to ESP */
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

/* ResumeAfterFault(registration): the guard handler's way back into the frame that registered it,
   once every registration below it is unwound; ResumeFromRegistration, with the registration in
   EAX, the way back after a stack overflow. The callee may have left any register changed; EBP
   comes from the registration, and the frame's exit puts back EBX, ESI, EDI and the chain as it
   was before the call, without whatever the callee registered below. */
        .globl  _ResumeAfterFault
        .def    _ResumeAfterFault; .scl 2; .type 32; .endef
_ResumeAfterFault:
        movl    4(%esp), %eax           /* the registration record */
        .globl  _ResumeFromRegistration
_ResumeFromRegistration:
        leal    36(%eax), %ebp          /* CallNative's EBP lies 36 bytes above it */
        leal    -36(%ebp), %esp         /* the stack as it was before the words */
        fnclex                          /* a pending x87 exception would fault at the next use */
        fldcw   -16(%ebp)               /* the callee may have unmasked floating-point traps */
        ldmxcsr -20(%ebp)
        cld
        movl    $1, %eax                /* caught */
        jmp     .Lleave
