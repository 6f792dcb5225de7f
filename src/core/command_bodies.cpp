/*
 * Maps each Command to its body: run_command_body switches on the id, pulls arguments from
 * Arguments by table index, calls into the auth, instance, modpack, launch, report, social,
 * presence and updater code, and turns each outcome into a BodyResult. Window access goes only
 * through services.app, wrapped into plain callbacks for the updater and the launch, which do
 * nothing or get an empty window when there is no app. Some blocking work is handed to the runtime
 * pool. Ids without a case fall through to body_not_available.
 */
#include "core/command_bodies.h"

#include <fmt/format.h>

#include "auth/browser_login.h"
#include "auth/device_code.h"
#include "auth/discord_login.h"
#include "auth/refresh_command.h"
#include "auth/sign_in_state.h"
#include "auth/skins.h"
#include "common/client_home.h"
#include "common/launcher_log.h"
#include "core/memory_advice.h"
#include "core/modpack_commands.h"
#include "core/report_assembly.h"
#include "core/settings.h"
#include "core/system_commands.h"
#include "core/version_lists.h"
#include "instances/download_control.h"
#include "instances/install_state_query.h"
#include "instances/installation_id.h"
#include "instances/instance_commands.h"
#include "instances/manifest_source.h"
#include "instances/removal.h"
#include "java/detect.h"
#include "launch/launch_command.h"
#include "modpack/modpack_step.h"
#include "modpack/preset_state.h"
#include "prepare/prepare_command.h"
#include "presence/presence.h"
#include "reports/drafts.h"
#include "reports/upload.h"
#include "runtime/pool.h"
#include "social/social.h"
#include "updater/updater.h"

namespace quillon::core {

namespace {

// Indexes the table by the enum's numeric value, so the table must list commands in the order of
// Command.
std::string_view name_of(Command id) { return command_table()[static_cast<std::size_t>(id)].name; }

// The self-update reaches the page only through the window's events.
updater::UpdaterEnvironment update_environment(const CommandServices& services) {
  updater::UpdaterEnvironment env;
  // The lambda holds its own copy of the shared app pointer and skips the emit when it is null, so
  // an update runs without a window.
  env.emit = [app = services.app](const std::string& event, const std::string& payload) {
    if (app) app->emit(event, payload);
  };
  return env;
}

// Failure text passes through unchanged; success becomes the serialized auth state.
BodyResult from_auth_state(auth::Outcome<auth::AuthState> state) {
  if (!state.ok()) return BodyResult::failure(state.error());
  return BodyResult::value(auth::serialize_auth_state(state.value()));
}

BodyResult from_profile(auth::Outcome<auth::MinecraftProfile> profile) {
  if (!profile.ok()) return BodyResult::failure(profile.error());
  return BodyResult::value(auth::profile_to_value(profile.value()));
}

// The updater's reply already holds either JSON or failure text, so only the flag picks the kind.
BodyResult from_update(updater::CommandReply reply) {
  return reply.ok ? BodyResult::value(std::move(reply.text)) : BodyResult::failure(std::move(reply.text));
}

// Each call builds a fresh local database over client_data_dir and the clock; env.clock is a
// borrowed raw pointer, valid only while services.clock lives.
instances::InstanceCommandEnv instance_environment(const CommandServices& services) {
  instances::InstanceCommandEnv env;
  env.db = instances::LocalDb(instances::DataDirSource(&client_data_dir), *services.clock);
  env.clock = services.clock.get();
  return env;
}

BodyResult from_install_state(Outcome<instances::InstanceInstallState> state) {
  if (!state.ok()) return BodyResult::failure(state.error());
  return BodyResult::value(instances::install_state_to_json(state.value()));
}

BodyResult from_instance(Outcome<instances::QuillonInstance> instance) {
  if (!instance.ok()) return BodyResult::failure(instance.error());
  return BodyResult::value(instances::quillon_instance_to_json(instance.value()));
}

// The outcome text is already JSON, so it is moved into the result as it stands.
BodyResult from_text_outcome(Outcome<std::string> answer) {
  if (!answer.ok()) return BodyResult::failure(answer.error());
  return BodyResult::value(std::move(answer.value()));
}

// The assembly reads and redacts files, so it runs on the blocking pool.
BodyResult prepare_report(const CommandServices& services, const ReportInput& input) {
  return from_text_outcome(prepare_report_draft(
      [form = to_report_form(input), report = report_services(*services.system)] {
        return reports::assemble_report(form, report);
      },
      reports::report_draft_slot(), *services.clock));
}

// The launch reaches the window only through these four calls.
launch::GameWindow game_window(const std::shared_ptr<AppHandle>& app) {
  // Without an app the launch gets an empty GameWindow; otherwise each of the four callbacks keeps
  // the app alive through its own copy.
  if (!app) return {};
  return {[app](const std::string& event, const std::string& payload) { app->emit(event, payload); },
          [app] { app->hide_window(); }, [app] { app->show_window(); }, [app] { app->focus_window(); }};
}

}  // namespace

BodyResult body_not_available(Command id) {
  // The failure text ends with the command's name from the table.
  return BodyResult::failure(fmt::format("comando no disponible todavía: {}", name_of(id)));
}

// Argument indexes follow each command's order in the table, not the callee's parameter order:
// instances passes index 2 first, and claim_instance_code passes 3 before 0 to 2. A wrong index or
// kind throws from Arguments (at or std::get) instead of giving a failure.
BodyResult run_command_body(const CommandServices& services, Command id, const Arguments& args) {
  using C = Command;
  switch (id) {
    case C::system_memory_info:
      return BodyResult::value(to_json(recommended_memory(*services.system)));
    case C::edition_recommendation: {
      auto advice = recommend_edition(*services.system);
      // recommend_edition gives either failure text or a recommendation; the text alternative is
      // checked first.
      if (auto* text = std::get_if<std::string>(&advice)) return BodyResult::failure(std::move(*text));
      return BodyResult::value(to_json(std::get<EditionRecommendation>(advice)));
    }
    case C::library_list:
      return BodyResult::value(library_list_json(services.clock->now()));
    case C::directory_list:
      return BodyResult::value(directory_list_json(services.clock->now()));
    case C::open_external_url:
      return open_external_url(args.text(0), services.open);
    case C::save_settings: {
      // The config directory lookup can fail by itself; its error is returned before anything is
      // written.
      DirResult config = client_config_dir();
      if (!config.ok()) return BodyResult::failure(std::move(config.error));
      // No failure text means the file was saved, answered as null.
      if (auto failure = save_settings_file(config.path->string(), args.settings(0))) {
        return BodyResult::failure(std::move(*failure));
      }
      return BodyResult::null();
    }
    case C::version_list:
      return version_list();
    case C::fabric_loader_version_list:
      return fabric_loader_version_list();
    case C::launch_tunnelports:
      // Captures services by reference, so the callback is valid only during this call; each
      // status message becomes an info line in the launcher log.
      return launch_tunnelports([&](std::string_view message) {
        return write_log_line(*services.clock, kLogInfo, kLogTargetLauncher, "status", message);
      });
    case C::refresh_auth: {
      auto state = auth::refresh_auth(args.text(0), args.opt_text(1));
      if (!state.ok()) return BodyResult::failure(state.error());
      return BodyResult::value(auth::serialize_auth_state(state.value()));
    }
    case C::login_microsoft:
      return from_auth_state(auth::login_microsoft(args.text(0), args.opt_text(1), services.open));
    case C::login_microsoft_device_code:
      return from_auth_state(auth::login_microsoft_device_code(args.text(0)));
    case C::apply_skin:
      return from_profile(auth::apply_skin(args.text(0), args.bytes(1), args.text(2), *services.clock));
    case C::apply_current_skin_variant:
      return from_profile(auth::apply_current_skin_variant(args.text(0), args.text(1), *services.clock));
    case C::login_discord:
      return from_profile(auth::login_discord(args.text(0), services.open));
    case C::discord_profile:
      return from_profile(auth::discord_profile(args.text(0)));
    case C::logout_discord:
      if (auto failure = auth::logout_discord(args.text(0))) return BodyResult::failure(std::move(*failure));
      return BodyResult::null();
    case C::is_logged_in:
      // The reply is the JSON literal true or false, not a quoted string.
      return BodyResult::value(auth::is_logged_in() ? "true" : "false");
    case C::logout:
      if (auto failure = auth::logout()) return BodyResult::failure(std::move(*failure));
      return BodyResult::null();
    case C::check_launcher_update:
      // Both updater commands take the optional text at index 0, nullopt when absent or null.
      return from_update(updater::check_launcher_update(update_environment(services), args.opt_text(0)));
    case C::install_launcher_update:
      return from_update(updater::install_launcher_update(update_environment(services), args.opt_text(0)));
    case C::open_logs_folder:
      return open_logs_folder(client_logs_dir, services.open);
    case C::control_instance_download:
      if (auto failure = instances::control_instance_download(args.text(0), args.text(1))) {
        return BodyResult::failure(std::move(*failure));
      }
      return BodyResult::null();
    case C::java_installations:
      // The probes block on child processes, so the search runs on the blocking pool.
      return BodyResult::value(
          java::installations_to_json(runtime::run_blocking([] { return java::find_java_installations(); })));
    case C::instances: {
      auto list = instances::list_instances(instance_environment(services), args.opt_text(2), args.opt_text(0),
                                            args.opt_text(1));
      if (!list.ok()) return BodyResult::failure(list.error());
      return BodyResult::value(instances::instance_list_json(list.value()));
    }
    case C::claim_instance_code:
      return from_instance(instances::claim_instance_code(instance_environment(services), args.opt_text(3),
                                                          args.text(0), args.text(1), args.text(2)));
    case C::create_instance:
      return from_instance(instances::create_local_instance(instance_environment(services), args.text(0)));
    case C::instance_manifest: {
      // Kept in a local so db and http come from the same environment.
      const instances::InstanceCommandEnv env = instance_environment(services);
      auto reply = instances::instance_manifest_reply(env.db, env.http, args.text(0), args.opt_edition(4),
                                                      args.opt_text(1), args.opt_text(2), args.opt_text(3));
      if (!reply.ok()) return BodyResult::failure(reply.error());
      return BodyResult::value(std::move(reply).value());
    }
    case C::install_state: {
      // The installation id is built from the instance text and optional edition first; its
      // failure ends the command before any install state is loaded.
      auto installation = instances::installation_id(args.text(0), args.opt_edition(1));
      if (!installation.ok()) return BodyResult::failure(installation.error());
      return from_install_state(
          instances::load_install_state(instance_environment(services).db, *services.clock, installation.value()));
    }
    case C::prepare_instance: {
      // The first field is left default; index 0 and the edition at index 5 go to
      // prepare_instance_command separately.
      prepare::PrepareRequest request{{}, args.opt_text(1), args.opt_text(2), args.opt_text(3), args.opt_text(4)};
      prepare::PrepareCommandServices prepare_services;
      prepare_services.settings.clock = services.clock.get();
      prepare_services.preset_state_reader = modpack::read_modpack_file_digests;
      prepare_services.modpack_step =
          modpack::versioned_modpack_step(modpack_emitter(services.app), prepare_services.settings);
      return from_text_outcome(prepare::prepare_instance_command(args.text(0), args.opt_edition(5), std::move(request),
                                                                 prepare_services));
    }
    case C::launch_instance: {
      // Index 3 is the only u32 and sits between text indexes; the nested braces follow the
      // aggregate's member order, with the edition at index 8.
      launch::LaunchArguments launch{{args.text(0), args.text(1), args.text(2), args.text(4), args.opt_text(5),
                                      args.u32(3), args.opt_edition(8)},
                                     args.opt_text(6),
                                     args.opt_text(7)};
      launch::LaunchCommandServices launch_services;
      launch_services.settings.clock = services.clock.get();
      launch_services.settings.preset_state_reader = modpack::read_modpack_file_digests;
      // Launch builds its modpack step from a fresh PrepareSettings holding only the clock, not
      // from launch_services.settings.
      launch_services.modpack_step = modpack::versioned_modpack_step(
          modpack_emitter(services.app), prepare::PrepareSettings{.clock = services.clock.get()});
      return from_text_outcome(
          launch::launch_instance_command(game_window(services.app), std::move(launch), launch_services));
    }
    case C::sync_packwiz_modpack:
      return sync_packwiz_modpack(services.app, args.text(0), args.opt_text(1), args.opt_edition(2));
    case C::modpack_sync:
      return modpack_sync(services.app, args.text(0), args.text(1), args.opt_edition(2));
    case C::modpack_status:
      return modpack_status(args.text(0), args.text(1), args.opt_edition(2));
    case C::modpack_open_manual_pages:
      return modpack_open_manual_pages(args.text(0), args.opt_edition(1), services.open);
    case C::modpack_open_manual_folder:
      return modpack_open_manual_folder(args.text(0), args.opt_edition(1), services.open);
    case C::remove_download: {
      // The deletion blocks on the file system; the job owns everything it uses.
      instances::RemovalEnv env{.db = instance_environment(services).db, .clock = services.clock.get()};
      return from_install_state(runtime::run_blocking(
          [env = std::move(env), keep_clock = services.clock, installation = args.text(0)] {
            return instances::remove_instance_download(env, installation);
          }));
    }
    // Presence updates run on a thread of their own; the commands answer at once and never fail.
    case C::discord_set_playing:
    case C::discord_set_downloading: {
      // The verb is put before the normalized name, so a playing update reads "Jugando " followed
      // by the name.
      const char* verb = id == C::discord_set_playing ? "Jugando " : "Descargando ";
      presence::spawn_presence_update(verb + presence::normalize_presence_name(args.text(0)), args.opt_text(1),
                                      args.opt_text(2));
      return BodyResult::null();
    }
    case C::discord_set_launcher:
      // Resets presence and answers null at once, like the two updates above.
      presence::reset_presence_to_launcher();
      return BodyResult::null();
    case C::prepare_report:
      return prepare_report(services, args.report_input(0));
    case C::send_report:
      // Uses the same draft slot that prepare_report fills, along with the two text arguments.
      return from_text_outcome(
          reports::send_report(reports::report_draft_slot(), *services.clock, args.text(0), args.text(1)));
    case C::ensure_social_session:
      if (auto failure = social::ensure_social_session(args.text(0), args.text(1), args.text(2))) {
        return BodyResult::failure(std::move(*failure));
      }
      return BodyResult::null();
    case C::social_request: {
      // Index 5 is a free JSON value, null when absent; a successful reply is dumped as compact
      // JSON.
      auto reply = social::send_social_request(args.text(0), args.text(1), args.text(2), args.text(3), args.text(4),
                                               args.value(5));
      if (!reply.ok()) return BodyResult::failure(reply.error());
      return BodyResult::value(reply.value().dump());
    }
    default:
      // Any id without a case here answers with the not-available failure.
      return body_not_available(id);
  }
}

}  // namespace quillon::core
