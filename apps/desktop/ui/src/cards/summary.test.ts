import { describe, expect, it } from 'vitest';
import { sense } from '../entry/testEntries';
import type { DictionaryInfo } from '../shell/types';
import { dictRouteLang, glossSummary } from './summary';

describe('card summary texts', () => {
  const senses = [
    sense('a', {
      definition: 'to move fast',
      translations: { jpn: { qualifier: { text: 'on foot' }, glosses: [{ text: '走る' }, { text: '駆ける' }] } },
    }),
    sense('b', { definition: 'to operate', translations: { jpn: { qualifier: null, glosses: [] } } }),
    sense('c', { definition: 'to flow', translations: { jpn: { qualifier: null, glosses: [{ text: '流れる' }] } } }),
  ];
  it('joins definitions for a monolingual card and glosses otherwise', () => {
    expect(glossSummary({ lang: 'eng', senses }, 'eng')).toBe('to move fast; to operate; to flow');
    expect(glossSummary({ lang: 'eng', senses }, 'jpn')).toBe('[on foot] 走る, 駆ける, 流れる');
  });
  it('links a bilingual card to eng-jpn only while that pair is enabled', () => {
    const pair = (key: string) => ({ key }) as DictionaryInfo;
    expect(dictRouteLang({ lang: 'eng', target_lang: 'jpn' }, [pair('eng'), pair('eng-jpn')])).toBe('eng-jpn');
    expect(dictRouteLang({ lang: 'eng', target_lang: 'jpn' }, [pair('eng')])).toBe('eng');
    expect(dictRouteLang({ lang: 'jpn', target_lang: 'jpn' }, [pair('eng-jpn')])).toBe('jpn');
  });
});
