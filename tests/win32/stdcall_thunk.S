/* int spinpair_call_stdcall(void *fn, const void *args, unsigned nbytes,
 *                           unsigned misalign)
 *
 * Pushes nbytes of arguments (a multiple of 4) as a stdcall caller does,
 * with the stack first lowered by misalign bytes (the routine must not
 * assume more than the 4-byte alignment that Windows guarantees), calls
 * fn and returns how far the stack pointer ends from where it was before
 * the arguments were pushed: 0 when the routine removed exactly nbytes.
 * The caller's stack is restored whatever the routine did.  cdecl.
 */
    .text
    .globl _spinpair_call_stdcall
_spinpair_call_stdcall:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl  20(%ebp), %esp        /* misalign */
    movl  %esp, %ebx            /* stack pointer before the pushes */
    movl  12(%ebp), %esi        /* args */
    movl  16(%ebp), %ecx        /* nbytes */
    subl  %ecx, %esp
    movl  %esp, %edi
    shrl  $2, %ecx
    cld
    rep movsl
    call  *8(%ebp)
    movl  %esp, %eax
    subl  %ebx, %eax
    leal  -12(%ebp), %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
