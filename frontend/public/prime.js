// Home's reads start while the app's script is still loading and compiling (the slow part on a
// phone); the app takes these answers (lib/api.ts, takePrimed) instead of asking again. The
// things of the top-level places follow as soon as the places are in.
(function () {
  try {
    var token = localStorage.getItem('nookery.token');
    var hash = location.hash;
    if (!token || (hash && hash !== '#' && hash !== '#/') || !window.fetch) return;
    var zone = 'UTC';
    try { zone = Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC'; } catch (e) {}
    var init = { headers: { Timezone: zone, Authorization: 'Bearer ' + token }, cache: 'no-store' };
    var primed = { at: Date.now(), token: token, answers: {} };
    var ask = function (path) {
      var answer = (primed.answers[path] = fetch('api/v1/' + path, init));
      // Without signal these fail; the app, if it takes one, handles that as for any read.
      answer.catch(function () {});
      return answer;
    };
    ['tags', 'things/notifications/expired', 'reminders/upcoming?days=30'].forEach(ask);
    primed.more = ask('places').then(function (r) { return r.ok ? r.clone().json() : null; }).then(function (body) {
      (body && body.places || []).forEach(function (p) { if (p.parent_id === null) ask('things/place/' + p.id); });
    }).catch(function () {});
    window.__nookeryPrimed = primed;
  } catch (e) {}
})();
