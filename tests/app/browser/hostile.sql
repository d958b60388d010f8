-- After tests/app/fixture.sql: a person whose name is markup, and a company whose name is too.
update PESSOA set NOMEPESSOA = '<script>window.__pwned = 1</script><img src=x onerror="window.__pwned = 2">' where CODIGOPESSOA = 12;
update EMPRESA set NOMEEMPRESA = 'Empresa <b onmouseover="window.__pwned = 3">&amp; Cia</b>' where CODIGOEMPRESA = 1;
