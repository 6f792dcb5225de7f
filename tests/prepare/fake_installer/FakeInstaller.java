import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.util.HashMap;
import java.util.Map;

// A stand-in for a loader installer, run by the tests as "java -jar fake_loader_installer.jar SWITCH G".
// It follows the plan G/fake-installer.json, a flat JSON object of text values:
//   "profile_id", "profile"  the profile left as G/versions/{id}/{id}.json on success
//   "libraries"              paths below G/libraries written on success, one per line
//   "stdout", "stderr"       printed as given
//   "exit"                   the exit code ("0" when absent)
//   "sleep_ms"               a wait before anything is printed
// Every run appends "SWITCH G" and its working folder to G/installer-logs/runs.txt and writes its process id
// to G/installer-logs/pid.txt.
public final class FakeInstaller {
  public static void main(String[] args) throws Exception {
    String installerSwitch = args[0];
    Path game = Paths.get(args[1]);
    Map<String, String> plan = parse(Files.readString(game.resolve("fake-installer.json"), StandardCharsets.UTF_8));
    Path logs = game.resolve("installer-logs");
    Files.createDirectories(logs);
    Files.writeString(logs.resolve("pid.txt"), Long.toString(ProcessHandle.current().pid()));
    Files.writeString(logs.resolve("runs.txt"),
        installerSwitch + " " + game + " cwd=" + Paths.get("").toAbsolutePath() + "\n", StandardCharsets.UTF_8,
        StandardOpenOption.CREATE, StandardOpenOption.APPEND);
    long sleep = Long.parseLong(plan.getOrDefault("sleep_ms", "0"));
    if (sleep > 0) Thread.sleep(sleep);
    System.out.print(plan.getOrDefault("stdout", ""));
    System.err.print(plan.getOrDefault("stderr", ""));
    System.out.flush();
    System.err.flush();
    int exit = Integer.parseInt(plan.getOrDefault("exit", "0"));
    if (exit == 0) {
      String id = plan.get("profile_id");
      if (id != null) {
        Path folder = game.resolve("versions").resolve(id);
        Files.createDirectories(folder);
        Files.writeString(folder.resolve(id + ".json"), plan.getOrDefault("profile", "{}"), StandardCharsets.UTF_8);
      }
      for (String library : plan.getOrDefault("libraries", "").split("\n")) {
        if (library.isEmpty()) continue;
        Path file = game.resolve("libraries").resolve(library);
        Files.createDirectories(file.getParent());
        Files.writeString(file, "library " + library, StandardCharsets.UTF_8);
      }
    }
    System.exit(exit);
  }

  // A flat object of text members.
  static Map<String, String> parse(String text) {
    Map<String, String> members = new HashMap<>();
    int[] at = {text.indexOf('{') + 1};
    while (true) {
      skipBlanks(text, at);
      if (text.charAt(at[0]) == '}') return members;
      if (text.charAt(at[0]) == ',') {
        at[0]++;
        continue;
      }
      String key = string(text, at);
      skipBlanks(text, at);
      at[0]++;  // ':'
      skipBlanks(text, at);
      members.put(key, string(text, at));
    }
  }

  static void skipBlanks(String text, int[] at) {
    while (Character.isWhitespace(text.charAt(at[0]))) at[0]++;
  }

  static String string(String text, int[] at) {
    StringBuilder out = new StringBuilder();
    at[0]++;  // opening quote
    while (true) {
      char c = text.charAt(at[0]++);
      if (c == '"') return out.toString();
      if (c != '\\') {
        out.append(c);
        continue;
      }
      char e = text.charAt(at[0]++);
      switch (e) {
        case 'n': out.append('\n'); break;
        case 't': out.append('\t'); break;
        case 'r': out.append('\r'); break;
        case 'b': out.append('\b'); break;
        case 'f': out.append('\f'); break;
        case 'u':
          out.append((char) Integer.parseInt(text.substring(at[0], at[0] + 4), 16));
          at[0] += 4;
          break;
        default: out.append(e);
      }
    }
  }
}
