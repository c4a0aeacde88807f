// The test guest's vsock service (scripts/guest-image): listens on vsock
// port 22, where the helper forwards its ssh port, says so on standard
// output, then echoes one connection's bytes back until it ends. Plain
// system calls, so the guest needs no C library for it.
        .equ AF_VSOCK, 40
        .equ SOCK_STREAM, 1
        .equ SYS_read, 63
        .equ SYS_write, 64
        .equ SYS_exit, 93
        .equ SYS_socket, 198
        .equ SYS_bind, 200
        .equ SYS_listen, 201
        .equ SYS_accept, 202

        .text
        .global _start
_start:
        mov     x0, #AF_VSOCK
        mov     x1, #SOCK_STREAM
        mov     x2, #0
        mov     x8, #SYS_socket
        svc     #0
        tbnz    x0, #63, fail
        mov     x19, x0
        adr     x1, address
        mov     x2, #16
        mov     x8, #SYS_bind
        svc     #0
        cbnz    x0, fail
        mov     x0, x19
        mov     x1, #1
        mov     x8, #SYS_listen
        svc     #0
        cbnz    x0, fail
        mov     x0, #1
        adr     x1, listening
        mov     x2, #(listening_end - listening)
        mov     x8, #SYS_write
        svc     #0
        mov     x0, x19
        mov     x1, #0
        mov     x2, #0
        mov     x8, #SYS_accept
        svc     #0
        tbnz    x0, #63, fail
        mov     x20, x0
echo:
        mov     x0, x20
        adrp    x1, buffer
        add     x1, x1, :lo12:buffer
        mov     x2, #4096
        mov     x8, #SYS_read
        svc     #0
        cmp     x0, #0
        b.le    done
        mov     x2, x0
        mov     x0, x20
        adrp    x1, buffer
        add     x1, x1, :lo12:buffer
        mov     x8, #SYS_write
        svc     #0
        b       echo
done:
        mov     x0, #0
        mov     x8, #SYS_exit
        svc     #0
fail:
        mov     x0, #1
        mov     x8, #SYS_exit
        svc     #0

        .balign 8
// struct sockaddr_vm: family, reserved, port, CID (any), flags and padding.
address:
        .hword  AF_VSOCK, 0
        .word   22, 0xffffffff
        .word   0
listening:
        .ascii  "guest-check: vsock listening\n"
listening_end:

        .bss
        .balign 16
buffer:
        .skip   4096
