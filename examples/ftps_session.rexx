/* ftps_session.rexx -- an FTP session in TLS (FTPS): log in, upload, list, download.
 *
 *   regina ftps_session.rexx host port user password [trust [implicit]]
 *
 * Explicit FTPS, the usual kind, runs on the FTP port: RxIpFtpOpen with the option word
 * TLS asks for TLS with AUTH TLS and runs the handshake before it logs in, so that the
 * password travels encrypted (a server that refuses AUTH TLS gets nothing more). With the
 * word implicit the server speaks TLS from its first byte (often on port 990): the option
 * word IMPLICIT. Either way the open sends PBSZ 0 and PROT P, so that the data connections
 * run TLS too, resuming the control connection's TLS session as servers require.
 *
 * trust, as for RxIpStartTls: a PEM file or a folder of authorities, nothing for those this
 * machine trusts, SHA256: and the server certificate's fingerprint, or NOVERIFY for no check
 * at all (unsafe: anyone between the two ends could read and change the session; only to try
 * things out).
 *
 * The session writes ftps-example.txt here, uploads it, shows the server's folder, downloads
 * the file again as ftps-example.back and compares the two. Exit status 0 when all went well,
 * 1 otherwise.
 */
parse arg host port user password trust kind .
if password == '' then do
   say 'usage: regina ftps_session.rexx host port user password [trust [implicit]]'
   exit 2
end
security = word('TLS IMPLICIT', (translate(kind) == 'IMPLICIT') + 1)

call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxIpInit
seconds = 30                              /* the longest the server may take to answer */

/* The dialogue is shown as it goes, the password as ****. */
s = RxIpFtpOpen(host, port, user, password, security, trust, seconds)
if s < 0 then call fail 'no session with' host 'port' port':' RxIpErrorText(s) RxIpLastError()
say 'TLS is on ('translate(security, 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ')'):',
    RxIpTlsInfo(s, 'VERSION') RxIpTlsInfo(s, 'CIPHER')
say 'Data connections are private.'

file = 'ftps-example.txt'
do i = 1 to 20
   call lineout file, 'Line' i 'of a file that travels only in TLS.'
end
call stream file, 'c', 'close'

r = RxIpFtpSend(s, 120, seconds, file, file, 'quiet')
if r \= 0 then call fail 'upload:' RxIpErrorText(r)
say 'Uploaded' file'.'

n = RxIpFtpList(s, 120, seconds, '', 'entry.', 'quiet')
if n < 0 then call fail 'listing:' RxIpErrorText(n)
say 'The server holds:'
do i = 1 to n
   say '  ' left(entry.i.TYPE, 5) right(entry.i.SIZE, 10) entry.i.MODIFIED entry.i.NAME
end

r = RxIpFtpGet(s, 120, seconds, file, 'ftps-example.back', 'quiet')
if r < 0 then call fail 'download:' RxIpErrorText(r)
say 'Downloaded' r 'bytes.'
if charin(file, 1, chars(file)) \== charin('ftps-example.back', 1, chars('ftps-example.back')) then
   call fail 'the download differs from the upload'
call stream file, 'c', 'close'
call stream 'ftps-example.back', 'c', 'close'
say 'Download matches the upload.'

call RxIpFtpClose s
exit 0

fail:
   parse arg why
   say 'FTPS session failed:' why
   if symbol('s') == 'VAR' then if s > 0 then call RxIpFtpClose s
   exit 1
