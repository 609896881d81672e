// The processor's part of the platform layer on AArch64, AAPCS64 calling convention, ELF objects:
// the yield hint for spinning, and a few instructions of assembly for running on a stack of the
// runtime's own.
#include "platform.hpp"

// kestrane_run_on_stack(body, context, top): saves the caller's frame pointer and link register,
// keeps the caller's stack pointer in x29, moves to `top` and calls body(context); then returns on
// the caller's stack. The call frame information computes the frame's canonical address from x29,
// which points into the caller's stack throughout: an unwinder (exceptions, pthread_exit,
// pthread_cancel, debuggers) that reaches this frame from body's continues straight in the
// caller's frames. No landing pad here: nothing needs undoing, since only sp, x29 and x30 change,
// and the unwinder restores x29 and x30 from this frame's information. With branch target
// identification on, the entry is a valid target of an indirect call; the return address is not
// signed, which the call frame information says by not saying otherwise.
extern "C" void kestrane_run_on_stack(void (*body)(void*), void* context, void* top);

asm(R"(
        .pushsection .text
        .p2align 4
        .globl kestrane_run_on_stack
        .hidden kestrane_run_on_stack
        .type kestrane_run_on_stack, %function
kestrane_run_on_stack:
        .cfi_startproc
)"
#if defined(__ARM_FEATURE_BTI_DEFAULT)
    "        hint #34\n"  // bti c
#endif
    R"(
        stp x29, x30, [sp, #-16]!
        .cfi_def_cfa_offset 16
        .cfi_offset x29, -16
        .cfi_offset x30, -8
        mov x29, sp
        .cfi_def_cfa_register x29
        mov sp, x2
        mov x3, x0
        mov x0, x1
        blr x3
        mov sp, x29
        .cfi_def_cfa_register sp
        ldp x29, x30, [sp], #16
        .cfi_def_cfa_offset 0
        .cfi_restore x29
        .cfi_restore x30
        ret
        .cfi_endproc
        .size kestrane_run_on_stack, . - kestrane_run_on_stack
        .popsection
)");

namespace PropositionalLogic::detail::platform {

void spin_pause() noexcept { asm volatile("yield" ::: "memory"); }

void run_on_stack(void (*body)(void*), void* context, void* top) {
  kestrane_run_on_stack(body, context, top);
}

}  // namespace PropositionalLogic::detail::platform
