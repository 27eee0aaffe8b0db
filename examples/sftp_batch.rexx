/* sftp_batch.rexx -- the nightly job over SFTP: fetch and send files with a
 * pinned host key and a key login, go on where a broken night stopped, log a
 * receipt line per file, and tell the caller by the exit status.
 *
 *   regina /opt/sftpjob/sftp_batch.rexx /opt/sftpjob/nightly.job
 *
 * The job file names the server and the work, one statement a line:
 *
 *   host      sftp.example.org
 *   port      22
 *   user      batch
 *   key       /opt/sftpjob/id_ed25519   (private key, OpenSSH format; its
 *                                        passphrase, if any, in the environment
 *                                        variable TALVEXON_SSH_PASSPHRASE)
 *   hostkey   SHA256:...                 (what "ssh-keygen -lf" prints for the
 *                                        server's key; or a known_hosts file)
 *   directory outgoing                   (server folder; default the login's)
 *   local     /var/spool/sftpjob         (local folder; default the current one)
 *   log       /var/log/sftpjob.log       (appended to; default standard output)
 *   get       report.csv                 (retrieve into the local folder)
 *   put       orders.csv                 (store into the server folder)
 *
 * Blank lines and lines starting with "#" are skipped.
 *
 * Each "get" is received into NAME.part (PART) with RESUME: a part left by a
 * broken night is continued, not fetched again. Only a complete file (its size
 * the server's) is renamed to NAME, so yesterday's file stays until then. Each
 * "put" is stored as NAME.part on the server (TEMP), with RESUME, and renamed
 * there when the server holds all of it. A transfer whose session breaks is tried
 * again on a session opened anew, up to three attempts (RETRY 3). A failed transfer is logged and the job goes
 * on with the next one. Each file done logs a receipt line: name, bytes, seconds.
 *
 * Exit status: 0 everything done, 1 some transfers failed, 2 bad job file,
 * 3 no session (connection, host key or login refused).
 */
parse arg jobFile
if jobFile == '' then do
   say 'usage: regina sftp_batch.rexx jobfile'
   exit 2
end

totalSeconds = 3600     /* the longest one transfer may take */
hostSeconds  = 60       /* the longest the server may stay silent in one */

job. = ''
job.port = 22
job.local = '.'
work.0 = 0
if \readJob(jobFile) then exit 2
call value 'SFTP_BATCH_LOG', job.log, 'ENVIRONMENT'

call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxFuncAdd 'SysMoveObject', 'regutil', 'SysMoveObject'
if RxIpInit() \= 0 then do
   call log 'cannot register the talvexon functions'
   exit 3
end

call log 'job' jobFile 'starts:' work.0 'transfers with' job.host
session = RxIpSftpOpen(job.host, job.port, job.user, 'KEY:'job.key, job.hostkey, 30)
if session < 0 then do
   call log 'no session with' job.host':' RxIpErrorText(session) '('session')' RxIpLastError()
   exit 3
end
remote = ''
if job.directory \== '' then remote = job.directory'/'

failed = 0
do i = 1 to work.0
   parse var work.i verb name
   if verb == 'GET' then ok = fetch(name)
   else ok = send(name)
   if \ok then failed = failed + 1
end

call RxIpSftpClose session
call log 'job ends:' work.0 - failed 'done,' failed 'failed'
if failed > 0 then exit 1
exit 0

/* -------------------------------------------------------------------- */

fetch: procedure expose session remote job. totalSeconds hostSeconds
   parse arg name
   expected = RxIpSftpCommand(session, 'SIZE', remote || name)
   if expected < 0 then do
      call log 'get' name 'failed: not on the server ('RxIpLastError()')'
      return 0
   end
   target = job.local'/'name
   /* PART: into NAME.part (continued with RESUME), renamed once its size is the server's */
   r = RxIpSftpGet(session, totalSeconds, hostSeconds, remote || name, target, 'QUIET RESUME DIGEST PART RETRY 3')
   if r < 0 then do
      call log 'get' name 'failed:' RxIpErrorText(r) '('r')' RxIpLastError()
      return 0
   end
   call receipt 'get' name, expected, r
   return 1

send: procedure expose session remote job. totalSeconds hostSeconds
   parse arg name
   source = job.local'/'name
   size = stream(source, 'c', 'query size')
   if size == '' then do
      call log 'put' name 'failed: no local file' source
      return 0
   end
   /* TEMP: stored as NAME.part (continued with RESUME), renamed once the server holds all of it */
   r = RxIpSftpSend(session, totalSeconds, hostSeconds, remote || name, source, 'QUIET RESUME DIGEST TEMP RETRY 3')
   if r \= 0 then do
      call log 'put' name 'failed:' RxIpErrorText(r) '('r')' RxIpLastError()
      return 0
   end
   call receipt 'put' name, size, RxIpTransferInfo('BYTES')
   return 1

/* The receipt of a file done: its name, its size, what this night moved, the time the
   transfer took and the SHA-256 of the bytes it moved (from the transfer's own receipt). */
receipt: procedure
   parse arg what, size, moved
   call log what 'done:' size 'bytes,' moved 'moved in' format(RxIpTransferInfo('SECONDS'), , 2) 's,',
      'sha256' RxIpTransferInfo('SHA256')
   return

/* Reads the job file into job. and the list of transfers work.; 0 when it is bad. */
readJob: procedure expose job. work.
   parse arg file
   if stream(file, 'c', 'query exists') == '' then do
      say 'sftp_batch: no job file' file
      return 0
   end
   n = 0
   do while lines(file) > 0
      n = n + 1
      parse value linein(file) with statement value
      statement = translate(statement)   /* job.HOST and so on */
      value = strip(value)
      select
         when statement == '' | left(statement, 1) == '#' then nop
         when wordpos(statement, 'HOST PORT USER KEY HOSTKEY DIRECTORY LOCAL LOG') > 0 then
            job.statement = value
         when statement == 'GET' | statement == 'PUT' then do
            w = work.0 + 1
            work.w = statement value
            work.0 = w
         end
         otherwise
            say 'sftp_batch:' file 'line' n': unknown statement' statement
            call stream file, 'c', 'close'
            return 0
      end
   end
   call stream file, 'c', 'close'
   if job.host == '' | job.user == '' | job.key == '' | job.hostkey == '' then do
      say 'sftp_batch:' file 'names no host, user, key or host key'
      return 0
   end
   return 1

/* One line with the time into the log file, or on standard output. */
log: procedure
   parse arg text
   logFile = value('SFTP_BATCH_LOG', , 'ENVIRONMENT')
   line = date('S') time() text
   if logFile == '' then say line
   else do
      call lineout logFile, line
      call stream logFile, 'c', 'close'
   end
   return
