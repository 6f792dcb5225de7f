import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;

// The game of the launch tests: reports what it was started with, then ends as QUILLON_TEST_MODE says.
//   exit:N   exits with N at once, printing nothing
//   run      reports, then exits 0 once the file QUILLON_TEST_RELEASE exists
//   crash:N  reports, writes crash-reports/crash-x.txt, then exits N once released
//   hold     reports, then waits to be killed
// After the report it creates the file QUILLON_TEST_READY. With QUILLON_TEST_PLAYER set it first checks how it
// was started (see startChecks): "CHECKS PASSED" follows the report, or "CHECK FAILED: ..." and it exits 3
// without the ready file; those checks need the game started through quillon-test-java (java.in).
public class TestMain {
  public static void main(String[] args) throws Exception {
    String mode = System.getenv("QUILLON_TEST_MODE");
    if (mode == null) mode = "run";
    if (mode.startsWith("exit:")) System.exit(Integer.parseInt(mode.substring(5)));

    StringBuilder out = new StringBuilder();
    for (int i = 0; i < args.length; i++) out.append("ARG[").append(i).append("]=").append(args[i]).append('\n');
    out.append("LIBRARY_PATH=").append(System.getProperty("java.library.path")).append('\n');
    out.append("USER_DIR=").append(System.getProperty("user.dir")).append('\n');
    for (String name : new String[] {"APPDATA", "LOCALAPPDATA", "TMPDIR"}) {
      out.append("ENV_").append(name).append('=').append(System.getenv(name)).append('\n');
    }
    out.append("STDIN_EOF=").append(System.in.read() == -1).append('\n');
    File[] fds = new File("/proc/self/fd").listFiles();
    if (fds != null) {
      for (File fd : fds) {
        try {
          out.append("FD ").append(fd.getName()).append(" -> ").append(Files.readSymbolicLink(fd.toPath())).append('\n');
        } catch (IOException gone) {
          // the descriptor of the listing itself
        }
      }
    }
    String cmdline = new String(Files.readAllBytes(Paths.get("/proc/self/cmdline")), StandardCharsets.UTF_8);
    out.append("CMDLINE=").append(cmdline.replace('\0', ' ')).append('\n');
    for (String part : cmdline.split("\0")) {
      if (!part.startsWith("@")) continue;
      Path file = Paths.get(part.substring(1));
      try {
        out.append("ARGFILE_MODE=").append(PosixFilePermissions.toString(Files.getPosixFilePermissions(file))).append('\n');
        out.append("ARGDIR_MODE=")
            .append(PosixFilePermissions.toString(Files.getPosixFilePermissions(file.getParent()))).append('\n');
      } catch (IOException gone) {
        out.append("ARGFILE_GONE\n");
      }
    }
    System.out.print(out);
    String player = System.getenv("QUILLON_TEST_PLAYER");
    if (player != null) {
      String failure = startChecks(args, cmdline, player);
      System.out.println(failure == null ? "CHECKS PASSED" : "CHECK FAILED: " + failure);
      System.out.flush();
      if (failure != null) System.exit(3);
    }
    System.out.flush();

    int code = 0;
    if (mode.startsWith("crash:")) {
      code = Integer.parseInt(mode.substring(6));
      Files.createDirectories(Paths.get("crash-reports"));
      Files.write(Paths.get("crash-reports", "crash-x.txt"), "crash\n".getBytes(StandardCharsets.UTF_8));
    }
    String ready = System.getenv("QUILLON_TEST_READY");
    if (ready != null) Files.write(Paths.get(ready), new byte[0]);
    String release = System.getenv("QUILLON_TEST_RELEASE");
    while (mode.equals("hold") || (release != null && !Files.exists(Paths.get(release)))) Thread.sleep(20);
    System.exit(code);
  }

  static String valueAfter(String[] args, String flag) {
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].equals(flag)) return args[i + 1];
    }
    return null;
  }

  // What a game started by the launcher for `player` can see of its start: the arguments came from an
  // argument file only this user can read, in a folder only this user can enter; the player's name and a
  // token are among them, the token nowhere on the command line; the natives are on the library path.
  static String startChecks(String[] args, String cmdline, String player) throws IOException {
    Path file = null;
    for (String part : cmdline.split("\0")) {
      if (part.startsWith("@")) file = Paths.get(part.substring(1));
    }
    if (file == null) return "no argument file on the command line";
    // The launcher removes the file one second after the start, often before this runs: its Java
    // (quillon-test-java) looked at it first.
    String seen = System.getenv("QUILLON_TEST_ARGFILE");
    if (seen == null) return "not started through quillon-test-java, which reports the argument file";
    if (seen.equals("gone")) return "the argument file was gone when Java started";
    if (!seen.trim().equals("600 700")) return "argument file and folder modes " + seen.trim();
    if (!player.equals(valueAfter(args, "--username"))) return "username " + valueAfter(args, "--username");
    String token = valueAfter(args, "--accessToken");
    if (token == null || token.isEmpty()) return "no access token";
    if (cmdline.contains(token)) return "the access token is on the command line";
    String libraries = System.getProperty("java.library.path");
    boolean natives = false;
    for (String folder : libraries.split(File.pathSeparator)) {
      if (Files.isRegularFile(Paths.get(folder, "liblwjgl.so"))) natives = true;
    }
    if (!natives) return "no liblwjgl.so on " + libraries;
    return null;
  }
}
