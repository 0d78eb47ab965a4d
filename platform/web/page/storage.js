// The player's files in the browser: the save (in the game's folder), the settings and the
// music cache live in IndexedDB through IDBFS, each mounted on its own folder so that the
// game's write-then-rename stays inside one file system and stays atomic. The game's own
// files come from the page's package and are linked into its folder, never stored.
// A write is stored once the file is closed or renamed, one store at a time.
var POKOPEN_PERSISTENT = ['/content', '/config/pokopen', '/cache/pokopen/music'];

// IDBFS's own walk, but one that neither stores nor follows the links to the package.
function pokopenLocalSet(mount, callback) {
  var entries = {};
  var check = [mount.mountpoint];
  while (check.length) {
    var path = check.pop();
    var stat;
    try { stat = FS.lstat(path); } catch (e) { return callback(e); }
    if (FS.isLink(stat.mode)) continue;
    if (path !== mount.mountpoint) entries[path] = {timestamp: stat.mtime};
    if (FS.isDir(stat.mode)) {
      FS.readdir(path).forEach(function (name) {
        if (name !== '.' && name !== '..') check.push(PATH.join2(path, name));
      });
    }
  }
  callback(null, {type: 'local', entries: entries});
}

var pokopenStore = {busy: false, again: false, stores: 0};
function pokopenSync() {
  if (pokopenStore.busy) { pokopenStore.again = true; return; }
  pokopenStore.busy = true;
  FS.syncfs(false, function (err) {
    pokopenStore.busy = false;
    if (err) console.warn('pokopen: the files could not be stored:', err);
    else pokopenStore.stores++;
    if (pokopenStore.again) { pokopenStore.again = false; pokopenSync(); }
  });
}
Module['pokopenStore'] = pokopenStore;
Module['pokopenSync'] = pokopenSync;

function pokopenPersistent(path) {
  return POKOPEN_PERSISTENT.some(function (p) { return path === p || path.indexOf(p + '/') === 0; });
}

Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  ENV.XDG_CONFIG_HOME = '/config';
  ENV.XDG_CACHE_HOME = '/cache';
  ENV.POKOPEN_LOCK_DIR = '/tmp';
  // Only the pieces' own SoundFonts come with the page (see scripts/web.sh): the whole one
  // is named, for the music cache's names, but not there.
  ENV.POKOPEN_SOUNDFONT = '/usr/share/sounds/sf2/TimGM6mb.sf2';
  (Module['pokopenEnv'] || []).forEach(function (kv) { ENV[kv[0]] = kv[1]; });
  // IDBFS's own sync, with the walk above in place of its own.
  var fs = Object.assign({}, IDBFS, {
    syncfs: function (mount, populate, callback) {
      pokopenLocalSet(mount, function (err, local) {
        if (err) return callback(err);
        IDBFS.getRemoteSet(mount, function (err, remote) {
          if (err) return callback(err);
          IDBFS.reconcile(populate ? remote : local, populate ? local : remote, callback);
        });
      });
    },
  });
  // The game uses a cache folder only when it is the player's alone (mode 0700), as on the
  // desktop.
  POKOPEN_PERSISTENT.forEach(function (p) {
    FS.mkdirTree(p, 448);
    FS.mount(fs, {}, p);
    FS.chmod(p, 448);  // a mount's root is made 0777
  });
  FS.chmod('/cache/pokopen', 448);
  addRunDependency('pokopen-storage');
  FS.syncfs(true, function (err) {
    if (err) console.warn('pokopen: the stored files could not be read:', err);
    removeRunDependency('pokopen-storage');
  });
  // Closing a written file or renaming one stores it.
  var close = FS.close, rename = FS.rename;
  FS.close = function (stream) {
    var written = stream.path && (stream.flags & 3) !== 0 && pokopenPersistent(stream.path);
    var r = close.apply(this, arguments);
    if (written) pokopenSync();
    return r;
  };
  FS.rename = function (from, to) {
    var r = rename.apply(this, arguments);
    if (pokopenPersistent(to)) pokopenSync();
    return r;
  };
  var unlink = FS.unlink;
  FS.unlink = function (path) {
    var r = unlink.apply(this, arguments);
    if (pokopenPersistent(path)) pokopenSync();
    return r;
  };
});

// Once the package and the stored files are in: the game's files linked into its folder.
Module['onRuntimeInitialized'] = function () {
  FS.readdir('/pkg/content').forEach(function (name) {
    if (name === '.' || name === '..') return;
    var at = '/content/' + name;
    try { FS.lstat(at); FS.unlink(at); } catch (e) {}
    FS.symlink('/pkg/content/' + name, at);
  });
  // The pieces' own SoundFonts are copied in, not linked: the game never follows a link in
  // its cache. A stored copy of the same size is kept.
  FS.readdir('/pkg/music').forEach(function (name) {
    if (name === '.' || name === '..') return;
    var from = '/pkg/music/' + name, at = '/cache/pokopen/music/' + name;
    try {
      var st = FS.lstat(at);
      if (FS.isFile(st.mode) && st.size === FS.stat(from).size) return;
      FS.unlink(at);
    } catch (e) {}
    FS.writeFile(at, FS.readFile(from), {mode: 384});
  });
  FS.chdir('/content');
};
