/* ftp_newer.rexx -- fetch the files of a server folder that changed after a given time.
 *
 *   regina ftp_newer.rexx host port user password folder since [local]
 *
 * since: YYYYMMDDhhmmss (the times of MLSD are UTC; of a LIST, the server's own clock).
 * Each file of folder whose time is later goes into local (default the current folder),
 * received into NAME.part and renamed when complete. Exit status 0 when every such file came,
 * 1 when some failed, 3 when there is no session or no listing.
 */
parse arg host port user password folder since local .
if length(since) \= 14 | verify(since, '0123456789') \= 0 then do
   say 'usage: regina ftp_newer.rexx host port user password folder YYYYMMDDhhmmss [local]'
   exit 2
end
if local == '' then local = '.'

call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxFuncAdd 'SysMoveObject', 'regutil', 'SysMoveObject'
call RxIpInit

s = RxIpFtpOpen(host, port, user, password, 'QUIET PASSIVE', , 30)
if s < 0 then do
   say 'no session with' host':' RxIpErrorText(s) RxIpLastError()
   exit 3
end
n = RxIpFtpList(s, 120, 30, folder, 'entry.', 'QUIET')
if n < 0 then do
   say 'no listing of' folder':' RxIpErrorText(n)
   call RxIpFtpClose s
   exit 3
end

fetched = 0
failed = 0
do i = 1 to n
   /* Times of the same form compare as strings (">>": no rounding to NUMERIC DIGITS); an
      unknown time ("") is never newer. */
   if entry.i.TYPE \== 'file' | entry.i.MODIFIED == '' then iterate
   if \(entry.i.MODIFIED >> since) then iterate
   /* No variable is called NAME, TYPE, SIZE, MODIFIED or RAW: it would change the tails. */
   file = entry.i.NAME
   remote = file
   if folder \== '' then remote = folder'/'file
   part = local'/'file'.part'
   r = RxIpFtpGet(s, 3600, 60, remote, part, 'QUIET')
   if r >= 0 then do
      call SysMoveObject part, local'/'file
      say 'fetched' file r 'bytes, changed' entry.i.MODIFIED
      fetched = fetched + 1
   end
   else do
      say 'failed' file':' RxIpErrorText(r)
      failed = failed + 1
   end
end

call RxIpFtpClose s
say fetched 'fetched,' failed 'failed'
exit failed > 0
