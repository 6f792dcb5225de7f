// The interface's frame: one page without a router. The screen is chosen on every render (update, loading,
// ban, sign-in or the shell); inside the shell the title bar, the rail and the workspace stay in place and
// a single piece of state, the page, decides what the workspace shows.
import { Suspense, useEffect, useRef, useState } from 'react';
import { AccountPopover } from '../account/AccountPopover';
import { useAccount } from '../account/useAccount';
import { LanguageContext, rememberLanguage } from '../i18n/language';
import { applyLanguage } from '../i18n/translator';
import { ReportDialog } from '../report/ReportDialog';
import { profileSkinUrl, profileText } from '../account/avatar';
import { NoticeButton } from '../social/NoticeButton';
import { socialSettingsSection, useSocialClient, useSocialState } from '../social/useSocial';
import { type CorePort, desktopCorePort } from '../storage/corePort';
import { providerOf } from '../storage/profile';
import { type LauncherSettings, normalizeLanguage, readSettings, saveSettings } from '../storage/settings';
import { type KeyValueStore, browserStore } from '../storage/store';
import { UpdateOverlays, UpdateScreen, useUpdateController, useUpdateState } from '../updates/UpdateViews';
import { ClaimCodeDialog, type ClaimFeedback } from './ClaimCodeDialog';
import { editionOf, type InstanceRecord } from './instanceLook';
import { readServerMemory } from '../storage/instances';
import { recommendedMemory } from '../play/launch';
import { useMainState } from './mainState';
import { type Page, type RecentEntry, chooseScreen, recentEntries } from './model';
import { PlaceholderPage } from './Pages';
import { LibraryPage } from '../library/LibraryPage';
import { Rail } from './Rail';
import { BanScreen, LoadingScreen, SignInScreen } from './Screens';
import { TitleBar, type WindowOperations, bridgeWindowOperations } from './TitleBar';
import { DownloadControlsBar } from '../play/DownloadControlsBar';
import { lazyPage } from './lazyPage';

// Every workspace page but the library, and the friends panel, arrive when first opened: one line each.
const ChatHub = lazyPage(() => import('../social/ChatHub'), (m) => m.ChatHub);
const DownloadsPage = lazyPage(() => import('../downloads/DownloadsPage'), (m) => m.DownloadsPage);
const FriendsPanel = lazyPage(() => import('../social/FriendsPanel'), (m) => m.FriendsPanel);
const GuidesPage = lazyPage(() => import('../guides/GuidesPage'), (m) => m.GuidesPage);
const HelpPage = lazyPage(() => import('../guides/HelpPage'), (m) => m.HelpPage);
const InstanceDetailPage = lazyPage(() => import('../detail/InstanceDetailPage'), (m) => m.InstanceDetailPage);
const SettingsPage = lazyPage(() => import('../settings/SettingsPage'), (m) => m.SettingsPage);
const SkinsPage = lazyPage(() => import('../skins/SkinsPage'), (m) => m.SkinsPage);
const StorePage = lazyPage(() => import('../store/StorePage'), (m) => m.StorePage);

export interface AppProps {
  core?: CorePort;
  store?: KeyValueStore;
  windowOperations?: WindowOperations;
}

interface ReportRequest {
  instance: InstanceRecord | undefined;
  edition: string;
  message?: string;
}

export function App({ core = desktopCorePort, store = browserStore(), windowOperations = bridgeWindowOperations }: AppProps) {
  const [settings, setSettings] = useState<LauncherSettings>(() => readSettings(store));
  // Saving replaces the held settings (every consumer below reads them from here), stores them and hands
  // them to the core.
  const storeSettings = (next: LauncherSettings) => {
    setSettings(next);
    return saveSettings(next, store, core);
  };
  // Sign-out forgets the running instance, which the main state below holds.
  const forgetRunning = useRef<() => void>(() => {});
  const [accountOptions] = useState(() => ({ onSignedOut: () => forgetRunning.current() }));
  const account = useAccount(settings, core, store, accountOptions);
  const { auth } = account;
  const main = useMainState(auth, settings, core, store, { onSignOut: (message) => account.showSignIn(message) });
  forgetRunning.current = () => main.play.setRunningInstanceId(undefined);
  const updates = useUpdateController({ auto_update: settings.auto_update, backend_url: settings.backend_url }, { core, store });
  const updateState = useUpdateState(updates);

  const [page, showPage] = useState<Page>('home');
  const [accountOpen, setAccountOpen] = useState(false);
  const [friendsOpen, setFriendsOpen] = useState(false);
  const [claimOpen, setClaimOpen] = useState(false);
  // Any navigation (the rail included, also to the page already shown) leaves the claim dialog behind.
  const setPage = (next: Page) => {
    setClaimOpen(false);
    showPage(next);
  };
  const [claimFeedback, setClaimFeedback] = useState<ClaimFeedback | null>(null);
  const [reportRequest, setReportRequest] = useState<ReportRequest | null>(null);

  const language = normalizeLanguage(settings.language);
  rememberLanguage(language);
  useEffect(() => {
    applyLanguage(language);
  }, [language]);

  const signedIn = auth.status === 'profile_loaded' && Boolean(auth.profile);
  const profile = signedIn ? auth.profile! : null;
  const provider = profile ? String(providerOf(profile)) : 'microsoft';
  const selected = main.selectedInstance;
  const running = main.runningId ? main.instances.find((instance) => instance.uuid === main.runningId) : undefined;
  const social = useSocialClient(
    {
      backendUrl: settings.backend_url,
      connected: signedIn,
      microsoftClientId: settings.microsoft_client_id,
      authProvider: provider,
      playingInstanceUuid: running?.uuid ?? null,
      playingInstanceName: running?.display_name ?? null,
      chatVisible: page === 'chat',
    },
    { core, store },
  );
  const socialState = useSocialState(social);
  const socialEnabled = signedIn && socialState.capabilities.enabled;

  // Leaving the chat page clears the selected conversation.
  const pageBefore = useRef(page);
  useEffect(() => {
    if (pageBefore.current === 'chat' && page !== 'chat') social.setSelectedConversationId(null);
    pageBefore.current = page;
  }, [page, social]);

  // "detail" needs an instance.
  useEffect(() => {
    if (page === 'detail' && !selected) setPage('home');
  }, [page, selected]);

  const titleBar = <TitleBar operations={windowOperations} />;
  const screen = chooseScreen({
    updateStage: updateState.stage,
    authStatus: auth.status,
    banned: main.launcherBan !== null,
    instancesPending: main.instancesPending,
  });

  if (screen === 'update') {
    return <UpdateScreen state={updateState} onRetry={() => updates.retry()} onContinue={() => updates.continueWithoutUpdate()} titleBar={titleBar} />;
  }
  if (screen === 'loading') return <LoadingScreen titleBar={titleBar} />;
  if (screen === 'ban') return <BanScreen titleBar={titleBar} type={main.launcherBan?.type ?? 'player'} />;
  if (screen === 'signin') {
    return <SignInScreen titleBar={titleBar} status={auth.status} message={auth.message} onMicrosoft={account.loginWithMicrosoft} onDiscord={account.loginWithDiscord} />;
  }

  const recent = recentEntries(main.recentlyPlayed, main.instances, main.selectedEditions, main.allInstallStates);
  const openInstance = (instance: InstanceRecord, edition?: string) => {
    if (edition) main.setSelectedEdition(instance, edition);
    main.setSelectedId(instance.uuid);
    setPage('detail');
  };
  const back = () => setPage('home');

  let workspace;
  if (page === 'detail' && selected) {
    const edition = editionOf(selected, main.selectedEditions);
    workspace = (
      <InstanceDetailPage
        key={`${selected.uuid}/${edition}`}
        instance={selected}
        edition={edition}
        installState={main.installStates[selected.uuid]}
        manualDownloads={main.manualDownloads[selected.uuid]}
        onBack={back}
        onPlay={(chosen) => void main.flow.launchInstance(selected, chosen)}
        onReport={(message) => setReportRequest({ instance: selected, edition, message })}
        onOpenManualPages={() => void main.flow.openModpackManualPages(selected.uuid)}
        onOpenManualFolder={() => void main.flow.openModpackManualFolder(selected.uuid)}
        store={store}
      />
    );
  } else if (page === 'home' || page === 'detail') {
    workspace = (
      <LibraryPage
        instances={main.instances}
        installStates={main.allInstallStates}
        recentlyPlayed={main.recentlyPlayed}
        selectedId={main.selectedId}
        news={main.news}
        newsLoading={main.newsLoading}
        serverStatus={main.serverStatus}
        onOpen={openInstance}
        onPlay={(instance, edition) => void main.flow.launchInstance(instance, edition)}
        onStore={() => setPage('store')}
        onDownloads={() => setPage('downloads')}
        onGuides={() => setPage('guides')}
        onAddCode={() => {
          setClaimFeedback(null);
          setClaimOpen(true);
        }}
        onFriends={() => setFriendsOpen(true)}
        socialEnabled={socialEnabled}
        pendingRequests={socialState.requests.length}
        core={core}
        store={store}
      />
    );
  } else if (page === 'guides') {
    workspace = <GuidesPage language={language} onBack={back} />;
  } else if (page === 'downloads') {
    workspace = (
      <DownloadsPage
        onBack={back}
        installStates={main.allInstallStates}
        runningInstanceId={main.runningId}
        removeDownload={core.isDesktopShell() ? main.flow.removeDownload : undefined}
      />
    );
  } else if (page === 'store') {
    workspace = <StorePage backendUrl={settings.backend_url} onBack={back} store={store} />;
  } else if (page === 'help') {
    workspace = (
      <HelpPage
        language={language}
        onBack={back}
        onOpenGuides={() => setPage('guides')}
        onReport={() => setReportRequest({ instance: selected, edition: selected ? editionOf(selected, main.selectedEditions) : 'full' })}
      />
    );
  } else if (page === 'avatar' && profile) {
    workspace = (
      <SkinsPage
        accountName={profile.name}
        accountAvatar={profileText(profile, 'avatarUrl', 'avatar_url') || undefined}
        accountId={profile.id}
        skinUrl={profileSkinUrl(profile)}
        skinVariant={profileText(profile, 'skinVariant', 'skin_variant')}
        applySkin={account.applySkin}
        store={store}
      />
    );
  } else if (page === 'settings') {
    const edition = selected ? editionOf(selected, main.selectedEditions) : 'full';
    workspace = (
      <SettingsPage
        settings={settings}
        onSave={storeSettings}
        updates={updates}
        signedIn={signedIn}
        accountName={profile?.name}
        accountAvatar={profile ? profileText(profile, 'avatarUrl', 'avatar_url') || undefined : undefined}
        accountProfile={profile}
        accountProvider={provider}
        recommendedMemory={selected ? recommendedMemory(selected, edition, readServerMemory(selected.uuid, store)) : 0}
        selectedInstanceUuid={selected?.uuid}
        core={core}
        social={socialSettingsSection(social, socialState, socialEnabled)}
      />
    );
  } else if (page === 'chat') {
    workspace = <ChatHub state={socialState} social={social} onBack={back} />;
  } else {
    workspace = <PlaceholderPage page={page} onBack={back} />;
  }

  return (
    <LanguageContext.Provider value={language}>
      <div className="app-screen shell" data-screen="shell">
        {titleBar}
        <UpdateOverlays controller={updates} />
        <div className="shell__frame">
          <Rail
            page={page}
            provider={provider}
            socialEnabled={socialEnabled}
            unreadCount={socialState.unreadCount}
            recent={recent}
            selectedId={selected?.uuid}
            runningId={main.runningId}
            accountProfile={profile}
            onNavigate={setPage}
            onOpenChat={() => {
              setFriendsOpen(false);
              social.setSelectedConversationId(null);
              setPage('chat');
            }}
            onOpenRecent={(entry: RecentEntry) => openInstance(entry.instance, entry.edition)}
            onToggleAccount={() => setAccountOpen((open) => !open)}
          />
          <main className="workspace">
            <div className="workspace__page" key={page}>
              <Suspense fallback={<div className="workspace__loading" aria-busy="true" />}>{workspace}</Suspense>
            </div>
            {main.flow.activeDownload && (
              <DownloadControlsBar
                operation={main.flow.activeDownload}
                state={main.allInstallStates[main.flow.activeDownload.installationId]}
                notice={main.flow.downloadNotice}
                onControl={main.flow.controlDownload}
              />
            )}
          </main>
        </div>
        {reportRequest && (
          <ReportDialog
            core={core}
            backendUrl={settings.backend_url}
            instances={main.instances}
            initialInstance={reportRequest.instance}
            initialEdition={reportRequest.edition}
            selectedEditions={main.selectedEditions}
            playerName={profile?.name ?? ''}
            initialMessage={reportRequest.message}
            onClose={() => setReportRequest(null)}
          />
        )}
        {claimOpen && (
          <ClaimCodeDialog
            feedback={claimFeedback}
            onFeedback={setClaimFeedback}
            onClose={() => setClaimOpen(false)}
            claim={main.claimInstanceCode}
          />
        )}
        {accountOpen && profile && (
          <AccountPopover
            backendUrl={settings.backend_url}
            name={profile.name}
            avatar={typeof profile.avatar_url === 'string' ? profile.avatar_url : undefined}
            profile={profile}
            provider={provider}
            core={core}
            onClose={() => setAccountOpen(false)}
            onSignOut={account.logout}
          />
        )}
        {friendsOpen && socialEnabled && (
          <Suspense fallback={null}>
            <FriendsPanel state={socialState} social={social} onClose={() => setFriendsOpen(false)} onOpenChat={() => setPage('chat')} />
          </Suspense>
        )}
        <NoticeButton notice={socialState.notice} onClear={() => social.clearNotice()} />
      </div>
    </LanguageContext.Provider>
  );
}
