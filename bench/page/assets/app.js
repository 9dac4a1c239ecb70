// A small page that builds some DOM, like a client's first render.
const app = document.getElementById('app');
const rows = [];
for (let i = 0; i < 200; i++) rows.push(`<div class="row">试卷 ${i + 1}</div>`);
app.innerHTML = rows.join('');
