/* The Debian root certificate bundle, embedded at build time so that TLS verification never
   depends on the machine's own store. */
    .section .rodata
    .global morvel_ca_bundle
    .global morvel_ca_bundle_end
    .balign 16
morvel_ca_bundle:
    .incbin "/etc/ssl/certs/ca-certificates.crt"
morvel_ca_bundle_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
